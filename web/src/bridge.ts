// The page's half of the link to the native core: commands go out as JSON messages to the
// main window's script-message handler; answers and events come back as calls on window.__velmor.

type Cakajuci = { resolve: (hodnota: unknown) => void; reject: (chyba: Error) => void };
type Posluchac = (payload: unknown) => void;

export interface VelmorMost {
  odpoved(id: number, ok: boolean, hodnota: unknown): void;
  udalost(nazov: string, payload: unknown): void;
}

declare global {
  interface Window {
    __velmor: VelmorMost;
    webkit?: { messageHandlers?: Record<string, { postMessage(sprava: string): void } | undefined> };
  }
}

const cakajuce = new Map<number, Cakajuci>();
const posluchaci = new Map<string, Set<Posluchac>>();
let dalsieId = 1;

const most: VelmorMost = {
  odpoved(id, ok, hodnota) {
    const c = cakajuce.get(id);
    if (!c) return;
    cakajuce.delete(id);
    if (ok) c.resolve(hodnota);
    else c.reject(new Error(typeof hodnota === 'string' ? hodnota : JSON.stringify(hodnota)));
  },
  udalost(nazov, payload) {
    // A copy, so a listener that unsubscribes while being called does not disturb the loop.
    for (const cb of [...(posluchaci.get(nazov) ?? [])]) {
      try {
        cb(payload);
      } catch (e) {
        console.error(e);
      }
    }
  },
};
// The page is also rendered once at build time, where there is no window.
if (typeof window !== 'undefined') window.__velmor = most;

export function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const handler = window.webkit?.messageHandlers?.velmor;
    if (!handler) {
      reject(new Error('Spojenie s aplikáciou nie je k dispozícii.'));
      return;
    }
    const id = dalsieId++;
    cakajuce.set(id, { resolve, reject });
    try {
      handler.postMessage(JSON.stringify({ id, cmd, args }));
    } catch (e) {
      cakajuce.delete(id);
      reject(e instanceof Error ? e : new Error(String(e)));
    }
  });
}

export function listen(event: string, cb: (payload: unknown) => void): () => void {
  let set = posluchaci.get(event);
  if (!set) posluchaci.set(event, (set = new Set()));
  const vlastny: Posluchac = (p) => cb(p);
  set.add(vlastny);
  return () => {
    set.delete(vlastny);
  };
}
