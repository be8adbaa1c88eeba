import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen } from './bridge';

type Sprava = { id: number; cmd: string; args: Record<string, unknown> };

function zachytavac() {
  const spravy: Sprava[] = [];
  window.webkit = { messageHandlers: { velmor: { postMessage: (s: string) => void spravy.push(JSON.parse(s)) } } };
  return spravy;
}

afterEach(() => {
  delete window.webkit;
});

describe('bridge', () => {
  it('matches answers to calls by id, in any order', async () => {
    const spravy = zachytavac();
    const a = invoke('relacie');
    const b = invoke('pripoj', { id: '123 456 789', kod: '123 456' });
    expect(spravy.map(({ cmd, args }) => [cmd, args])).toEqual([
      ['relacie', {}],
      ['pripoj', { id: '123 456 789', kod: '123 456' }],
    ]);
    window.__velmor.odpoved(spravy[1].id, false, 'Kód vypršal');
    window.__velmor.odpoved(spravy[0].id, true, [{ id: 1 }]);
    window.__velmor.odpoved(spravy[0].id, true, 'a late duplicate is ignored');
    await expect(b).rejects.toThrow(/^Kód vypršal$/);
    await expect(a).resolves.toEqual([{ id: 1 }]);
  });

  it('rejects when the page runs without the core', async () => {
    await expect(invoke('stav')).rejects.toThrow('Spojenie s aplikáciou nie je k dispozícii.');
  });

  it('delivers events until unsubscribed, past a failing listener', () => {
    const konzola = vi.spyOn(console, 'error').mockImplementation(() => {});
    const prijate: unknown[] = [];
    const zly = listen('plocha_zavreta', () => {
      throw new Error('listener fault');
    });
    const prestan = listen('plocha_zavreta', (p) => prijate.push(p));
    const ine = listen('stav', (p) => prijate.push(['stav', p]));
    window.__velmor.udalost('plocha_zavreta', { id: '1', dovod: '' });
    prestan();
    window.__velmor.udalost('plocha_zavreta', { id: '2', dovod: '' });
    window.__velmor.udalost('stav', null);
    zly();
    ine();
    expect(prijate).toEqual([{ id: '1', dovod: '' }, ['stav', null]]);
    expect(konzola).toHaveBeenCalledTimes(2);
    konzola.mockRestore();
  });
});
