// The URL standard's reading of addresses, for url_standard_test: one hex-encoded address a
// line on stdin, one JSON line a line on stdout (what Node's URL makes of it, or ok:false).
import { createInterface } from 'node:readline';

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
const out = [];
for await (const hex of lines) {
  const text = Buffer.from(hex, 'hex').toString('utf8');
  let r;
  try {
    const u = new URL(text);
    r = {
      ok: true,
      href: u.href,
      protocol: u.protocol,
      hostname: u.hostname,
      port: u.port,
      pathname: u.pathname,
      search: u.search,
      hash: u.hash,
      username: u.username,
      password: u.password,
    };
  } catch {
    r = { ok: false };
  }
  out.push(JSON.stringify(r));
}
process.stdout.write(out.join('\n') + (out.length ? '\n' : ''));
