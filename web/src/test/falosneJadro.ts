// Stands in for the native core: installs the script-message handler the real bridge posts to
// and answers through window.__velmor, exactly as the shell does.

export type Obsluha = (args: Record<string, unknown>) => unknown;

export type Volanie = { cmd: string; args: Record<string, unknown> };

export class Odmietnutie {
  constructor(readonly text: string) {}
}

export function falosneJadro(obsluhy: Record<string, Obsluha | unknown> = {}) {
  const volania: Volanie[] = [];
  const jadro = {
    obsluhy,
    volania,
    /** Names of the commands called so far, in order. */
    prikazy: () => volania.map((v) => v.cmd),
    args: (cmd: string) => volania.filter((v) => v.cmd === cmd).map((v) => v.args),
    udalost: (nazov: string, payload: unknown = null) => window.__velmor.udalost(nazov, payload),
  };
  window.webkit = {
    messageHandlers: {
      velmor: {
        postMessage(sprava: string) {
          const { id, cmd, args } = JSON.parse(sprava) as { id: number; cmd: string; args: Record<string, unknown> };
          volania.push({ cmd, args });
          const obsluha = jadro.obsluhy[cmd];
          // Answers arrive later, never inside postMessage, as with the real shell.
          void Promise.resolve()
            .then(() => {
              if (obsluha === undefined) throw new Odmietnutie(`Neznámy príkaz ${cmd}`);
              return typeof obsluha === 'function' ? (obsluha as Obsluha)(args) : obsluha;
            })
            .then(
              // Answers travel as JSON text, so the page always gets fresh objects.
              (hodnota) => window.__velmor.odpoved(id, true, JSON.parse(JSON.stringify(hodnota ?? null))),
              (e) => window.__velmor.odpoved(id, false, e instanceof Odmietnutie ? e.text : String(e)),
            );
        },
      },
    },
  };
  return jadro;
}

/** A command answer the test releases when it wants. */
export function odlozene<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}
