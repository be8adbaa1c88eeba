import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import App from './App.svelte';
import { falosneJadro, odlozene, Odmietnutie, type Obsluha } from './test/falosneJadro';
import type { Relacia, Zariadenie } from './format';

const VON = {
  instancia: 'https://kalvano.example.com',
  prihlaseny: false,
  email: '',
  meno: '',
  nazov_instancie: '',
  verzia: '0.2.2',
  os: 'macos',
};
const DNU = { ...VON, prihlaseny: true, email: 'jana@firma.sk', meno: 'Jana Nová', nazov_instancie: 'Firma' };

const BEZIACA: Relacia = {
  id: 1,
  podpora_id: '111222333',
  zariadenie: 'PC Jana',
  technik: 'Ivo',
  zaciatok: '2025-01-15 13:00:00',
  koniec: null,
  potvrdene_at: '2025-01-15 13:01:00',
  dovod: null,
  vlastna: true,
};
const NOTEBOOK: Zariadenie = {
  id: 5,
  podpora_id: '444555666',
  zariadenie: 'Notebook',
  online: true,
  relacia: null,
  rozsah: 'osobny',
  vlastny: true,
  smie_pripojit: true,
};

const zlyhaj = (text: string) => () => {
  throw new Odmietnutie(text);
};

// Lets every pending answer and the page's reactions settle.
const ustal = async () => {
  for (let i = 0; i < 3; i++) await new Promise((r) => setTimeout(r, 0));
};

async function spusti(obsluhy: Record<string, Obsluha | unknown> = {}) {
  const jadro = falosneJadro({
    stav: DNU,
    relacie: [],
    otvorene_plochy: [],
    zariadenia: [],
    zavri_skoncene: null,
    ...obsluhy,
  });
  const vysledok = render(App);
  await ustal();
  return { jadro, ...vysledok };
}

const tlacidlo = (meno: string | RegExp) => screen.getByRole('button', { name: meno });
const pocet = (jadro: ReturnType<typeof falosneJadro>, cmd: string) => jadro.prikazy().filter((c) => c === cmd).length;
// The update dialog reads its own state beside the page; these tests follow the page's own calls.
const prikazyStranky = (jadro: ReturnType<typeof falosneJadro>) => jadro.prikazy().filter((c) => c !== 'aktualizacia_stav');

afterEach(() => {
  vi.useRealTimers();
});

describe('displays', () => {
  it('shows only header, footer and lines before the first status', async () => {
    await spusti({ stav: () => new Promise(() => {}) });
    expect(screen.getByText('Vzdialená podpora kódom — strana technika')).toBeInTheDocument();
    expect(screen.getByText('Velmor Zuvevor 0.2.2 · Dalmero')).toBeInTheDocument();
    expect(screen.queryAllByRole('heading', { level: 2 })).toHaveLength(0);
    expect(screen.queryByRole('button', { name: 'Odhlásiť' })).toBeNull();
  });

  it('signed out: the sign-in card with the instance filled in', async () => {
    const { jadro } = await spusti({ stav: { ...VON, verzia: '0.3.0' } });
    expect(screen.getByRole('heading', { name: 'Prihlásenie účtom Kalvana' })).toBeInTheDocument();
    expect(screen.getByLabelText('Inštancia Kalvana')).toHaveValue('https://kalvano.example.com');
    expect(screen.queryByRole('heading', { name: 'Posledné relácie' })).toBeNull();
    expect(screen.getByText('Velmor Zuvevor 0.3.0 · Dalmero')).toBeInTheDocument();
    expect(prikazyStranky(jadro)).toEqual(['stav']);
  });

  it.each([
    [DNU, 'Jana Nová · Firma'],
    [{ ...DNU, meno: '', nazov_instancie: '' }, 'jana@firma.sk · https://kalvano.example.com'],
  ])('signed in: connect and sessions cards (%#)', async (stav, riadok) => {
    await spusti({ stav });
    expect(screen.getByText(riadok)).toBeInTheDocument();
    expect(tlacidlo('Odhlásiť')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Pripojiť sa ku klientovi' })).toBeInTheDocument();
    expect(screen.getByText('Zatiaľ žiadna relácia.')).toBeInTheDocument();
    expect(screen.queryByRole('heading', { name: 'Moje zariadenia' })).toBeNull();
    expect(screen.getByLabelText('ID klienta')).toHaveFocus();
  });
});

describe('connect form', () => {
  it.each([
    ['1234567890', 'ab12c3d45e678', '123 456 789', '123 456', true],
    ['12345678', '123456', '123 456 78', '123 456', false],
    ['123456789', '12345', '123 456 789', '123 45', false],
  ])('ID %s, code %s', async (id, kod, idPole, kodPole, povolene) => {
    const { jadro } = await spusti({ pripoj: { zariadenie: null, signal: true } });
    const idVstup = screen.getByLabelText('ID klienta');
    const kodVstup = screen.getByLabelText('Jednorazový kód');
    await fireEvent.input(idVstup, { target: { value: id } });
    await fireEvent.input(kodVstup, { target: { value: kod } });
    expect(idVstup).toHaveValue(idPole);
    expect(kodVstup).toHaveValue(kodPole);
    expect(tlacidlo('Pripojiť sa')).toHaveProperty('disabled', !povolene);

    await fireEvent.keyDown(kodVstup, { key: 'Enter' });
    await ustal();
    expect(jadro.args('pripoj')).toEqual(povolene ? [{ id: idPole, kod: kodPole }] : []);
  });

  it.each([
    [
      { zariadenie: 'PC Jana', signal: true },
      'Relácia otvorená — PC Jana. Klient teraz vidí žiadosť o povolenie; kým ju nepovolí, obraz ani ovládanie nejdú.',
    ],
    [
      { zariadenie: '', signal: false },
      'Relácia otvorená. Klient teraz vidí žiadosť o povolenie; kým ju nepovolí, obraz ani ovládanie nejdú. (Klient nie je na signáli — pripojí sa pri najbližšom polli, do 5 s.)',
    ],
  ])('success notice %#, code emptied, ID kept, lists refreshed', async (odpoved, text) => {
    const cakanie = odlozene();
    const { jadro } = await spusti({ pripoj: () => cakanie.promise });
    await fireEvent.input(screen.getByLabelText('ID klienta'), { target: { value: '111222333' } });
    await fireEvent.input(screen.getByLabelText('Jednorazový kód'), { target: { value: '999888' } });
    await fireEvent.keyDown(screen.getByLabelText('ID klienta'), { key: 'Enter' });
    await ustal();
    const busy = tlacidlo('Pripájam…');
    expect(busy).toBeDisabled();
    expect(busy).toHaveAttribute('aria-busy', 'true');

    const predtym = pocet(jadro, 'relacie');
    cakanie.resolve(odpoved);
    await ustal();
    expect(screen.getByRole('status')).toHaveTextContent(text);
    expect(screen.getByLabelText('Jednorazový kód')).toHaveValue('');
    expect(screen.getByLabelText('ID klienta')).toHaveValue('111 222 333');
    expect(pocet(jadro, 'relacie')).toBe(predtym + 1);
    expect(tlacidlo('Pripojiť sa')).toHaveAttribute('aria-busy', 'false');
  });

  it('shows a failure as plain text and keeps both fields', async () => {
    const zle = '<img src=x onerror="window.zle=1"> Kód <b>vypršal</b>';
    await spusti({ pripoj: zlyhaj(zle) });
    await fireEvent.input(screen.getByLabelText('ID klienta'), { target: { value: '111222333' } });
    await fireEvent.input(screen.getByLabelText('Jednorazový kód'), { target: { value: '999888' } });
    await fireEvent.click(tlacidlo('Pripojiť sa'));
    await ustal();
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe(zle);
    expect(alert.querySelector('img, b')).toBeNull();
    expect(screen.getByLabelText('Jednorazový kód')).toHaveValue('999 888');
    expect(tlacidlo('Pripojiť sa')).toBeEnabled();
  });
});

describe('sign-in', () => {
  it('starts with the typed instance; Enter works even while busy', async () => {
    const cakanie = odlozene();
    const { jadro } = await spusti({ stav: VON, prihlas: () => cakanie.promise });
    const pole = screen.getByLabelText('Inštancia Kalvana');
    await fireEvent.input(pole, { target: { value: 'https://moja.example.sk' } });
    await fireEvent.click(tlacidlo('Prihlásiť sa'));
    expect(tlacidlo('Otváram…')).toBeDisabled();
    await fireEvent.keyDown(pole, { key: 'Enter' });
    cakanie.resolve(null);
    await ustal();
    expect(jadro.args('prihlas')).toEqual([{ instancia: 'https://moja.example.sk' }, { instancia: 'https://moja.example.sk' }]);
    expect(screen.getByRole('status')).toHaveTextContent('Prihlás sa v otvorenom okne a potvrď „Povoliť“.');
    expect(tlacidlo('Prihlásiť sa')).toBeEnabled();
  });

  it('events: finished, failed, and a status change switching the display', async () => {
    const cakanie = odlozene();
    const { jadro } = await spusti({ stav: VON, prihlas: () => cakanie.promise });
    await fireEvent.click(tlacidlo('Prihlásiť sa'));
    jadro.udalost('prihlasenie_chyba', 'Prihlásenie zrušené');
    await ustal();
    expect(screen.getByRole('alert')).toHaveTextContent('Prihlásenie zrušené');
    expect(tlacidlo('Prihlásiť sa')).toBeEnabled();

    jadro.udalost('prihlasenie_hotove');
    await ustal();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('status')).toHaveTextContent('Prihlásenie hotové.');

    jadro.obsluhy.stav = DNU;
    jadro.obsluhy.relacie = [BEZIACA];
    jadro.udalost('stav');
    await ustal();
    expect(screen.getByRole('heading', { name: 'Pripojiť sa ku klientovi' })).toBeInTheDocument();
    expect(screen.getByText('111 222 333')).toBeInTheDocument();
  });
});

describe('row actions', () => {
  const svet = { relacie: [BEZIACA], zariadenia: [NOTEBOOK] };
  type Pripad = {
    nazov: string;
    tlacidlo: string;
    cmd: string;
    args: Record<string, unknown>;
    odpoved: unknown;
    oznam: string | null;
    obnovaPriChybe: boolean;
  };
  const pripady: Pripad[] = [
    {
      nazov: 'reconnect',
      tlacidlo: 'Znova pripojiť',
      cmd: 'znova',
      args: { id: '111222333' },
      odpoved: { signal: true },
      oznam: 'Okno plochy otvorené znova (ID 111 222 333) — relácia beží ďalej bez nového kódu.',
      obnovaPriChybe: true,
    },
    {
      nazov: 'permanent connect',
      tlacidlo: 'Pripojiť',
      cmd: 'pripoj_trvaly',
      args: { tid: 5, id: '444555666' },
      odpoved: { zariadenie: 'Notebook', signal: false },
      oznam:
        'Pripájam sa na Notebook bez kódu — na počítači klienta bude svietiť pruh „Pripojený technik“. (Velmor nie je práve na signáli — počkaj do 30 s, alebo je počítač vypnutý.)',
      obnovaPriChybe: true,
    },
    {
      nazov: 'revoke',
      tlacidlo: 'Zrušiť prístup',
      cmd: 'zrus_trvaly',
      args: { tid: 5 },
      odpoved: { ok: true },
      oznam: 'Trvalý prístup k Notebook zrušený.',
      obnovaPriChybe: false,
    },
    {
      nazov: 'end (the notice stays)',
      tlacidlo: 'Ukončiť',
      cmd: 'ukonci',
      args: { id: '111222333' },
      odpoved: null,
      oznam: null,
      obnovaPriChybe: false,
    },
  ];

  it.each(pripady)('$nazov succeeds', async (p) => {
    const { jadro } = await spusti({ ...svet, [p.cmd]: p.odpoved });
    jadro.udalost('prihlasenie_hotove');
    await ustal();
    const predtym = pocet(jadro, 'relacie');
    await fireEvent.click(tlacidlo(p.tlacidlo));
    await ustal();
    expect(jadro.args(p.cmd)).toEqual([p.args]);
    expect(screen.getByRole('status')).toHaveTextContent(p.oznam ?? 'Prihlásenie hotové.');
    expect(pocet(jadro, 'relacie')).toBe(predtym + 1);
  });

  it.each(pripady)('$nazov fails', async (p) => {
    const { jadro } = await spusti({ ...svet, [p.cmd]: zlyhaj('Server odmietol <požiadavku>') });
    const predtym = pocet(jadro, 'relacie');
    await fireEvent.click(tlacidlo(p.tlacidlo));
    await ustal();
    expect(screen.getByRole('alert').textContent).toBe('Server odmietol <požiadavku>');
    expect(pocet(jadro, 'relacie')).toBe(predtym + (p.obnovaPriChybe ? 1 : 0));
    expect(tlacidlo('Pripojiť')).toBeEnabled();
  });

  it('sign-out reloads the status and shows failures', async () => {
    const { jadro } = await spusti({ odhlas: () => (jadro.obsluhy.stav = VON) && null });
    await fireEvent.click(tlacidlo('Odhlásiť'));
    await ustal();
    expect(screen.getByRole('heading', { name: 'Prihlásenie účtom Kalvana' })).toBeInTheDocument();

    jadro.obsluhy.stav = DNU;
    jadro.obsluhy.odhlas = zlyhaj('Odhlásenie zlyhalo');
    jadro.udalost('stav');
    await ustal();
    await fireEvent.click(tlacidlo('Odhlásiť'));
    await ustal();
    expect(screen.getByRole('alert')).toHaveTextContent('Odhlásenie zlyhalo');
  });
});

describe('rows', () => {
  const rel = (r: Partial<Relacia>): Relacia => ({ ...BEZIACA, ...r });
  it.each([
    ['own, allowed, window closed', rel({}), ['Znova pripojiť', 'Ukončiť'], 'beží', 'on'],
    ['own, allowed, window open', rel({ podpora_id: '999000111' }), ['Prejsť do okna', 'Ukončiť'], 'beží', 'on'],
    ['own, not yet allowed', rel({ potvrdene_at: null }), ['Ukončiť'], 'čaká na povolenie', 'on'],
    ['another technician', rel({ vlastna: false }), ['Ukončiť'], 'beží', 'on'],
    ['ended unallowed', rel({ koniec: '2025-01-15 14:00:00', potvrdene_at: null }), [], 'nepovolená', 'warn'],
    ['ended allowed', rel({ koniec: '2025-01-15 14:00:00', dovod: 'hotovo' }), [], 'ukončená', ''],
  ])('session %s', async (_, r, tlacidla, stitok, trieda) => {
    await spusti({ relacie: [r], otvorene_plochy: ['999000111'] });
    const riadok = screen.getByText(stitok).closest('li')!;
    expect(within(riadok).queryAllByRole('button').map((b) => b.textContent)).toEqual(tlacidla);
    expect(within(riadok).getByText(stitok).className.trim()).toBe(`stitok ${trieda}`.trim());
  });

  it.each([
    ['may connect, online', {}, ['Pripojiť', 'Zrušiť prístup'], true, 'online', true],
    ['session running', { relacia: 42, relacia_technik: 'Ivo' }, ['Pripojiť', 'Zrušiť prístup'], false, 'relácia: Ivo', true],
    ['may not connect, offline', { smie_pripojit: false, online: false }, ['Zrušiť prístup'], null, 'offline', false],
  ])('device %s', async (_, z, tlacidla, povolene, stitok, on) => {
    await spusti({ zariadenia: [{ ...NOTEBOOK, ...z }] });
    const riadok = screen.getByText('Notebook').closest('li')!;
    expect(within(riadok).queryAllByRole('button').map((b) => b.textContent)).toEqual(tlacidla);
    if (povolene !== null) expect(within(riadok).getByRole('button', { name: 'Pripojiť' })).toHaveProperty('disabled', !povolene);
    expect(within(riadok).getByText(stitok).classList.contains('on')).toBe(on);
    expect(within(riadok).getByText('ID 444 555 666 · len ty')).toBeInTheDocument();
  });
});

describe('refresh', () => {
  it('closes windows of ended sessions, judged by the first record of each ID', async () => {
    const { jadro } = await spusti({
      relacie: [
        { ...BEZIACA, id: 1, podpora_id: '111111111', koniec: '2025-01-15 14:00:00', dovod: null },
        { ...BEZIACA, id: 2, podpora_id: '222222222', koniec: '2025-01-15 14:00:00', dovod: '' },
        { ...BEZIACA, id: 3, podpora_id: '333333333', koniec: '2025-01-15 14:00:00', dovod: 'majiteľ' },
        { ...BEZIACA, id: 4, podpora_id: '111111111' },
        { ...BEZIACA, id: 5, podpora_id: '444444444' },
        { ...BEZIACA, id: 6, podpora_id: '444444444', koniec: '2025-01-15 14:00:00', dovod: 'x' },
      ],
      otvorene_plochy: ['444444444', '222222222', '111111111', '999999999', '333333333'],
    });
    expect(jadro.args('zavri_skoncene')).toEqual([
      {
        skoncene: [
          ['222222222', ''],
          ['111111111', 'relácia skončila'],
          ['333333333', 'majiteľ'],
        ],
      },
    ]);
  });

  it('makes no close call while every open window belongs to a running session', async () => {
    const { jadro } = await spusti({ relacie: [BEZIACA], otvorene_plochy: ['111222333'] });
    expect(prikazyStranky(jadro)).toEqual(['stav', 'relacie', 'otvorene_plochy', 'zariadenia']);
  });

  const koniec = { ...BEZIACA, koniec: '2025-01-15 14:00:00' };
  it.each([
    ['relacie', { relacie: zlyhaj('Relácie sa nenačítali') }, 'Relácie sa nenačítali', ['stav', 'relacie', 'stav', 'zariadenia']],
    ['otvorene_plochy', { relacie: [koniec], otvorene_plochy: zlyhaj('x') }, null, ['stav', 'relacie', 'otvorene_plochy', 'zariadenia']],
    [
      'zavri_skoncene',
      { relacie: [koniec], otvorene_plochy: ['111222333'], zavri_skoncene: zlyhaj('Okno sa nezavrelo') },
      'Okno sa nezavrelo',
      ['stav', 'relacie', 'otvorene_plochy', 'zavri_skoncene', 'stav', 'zariadenia'],
    ],
  ])('failure of %s', async (_, obsluhy, chyba, prikazy) => {
    const { jadro } = await spusti(obsluhy);
    expect(prikazyStranky(jadro)).toEqual(prikazy);
    if (chyba) expect(screen.getByRole('alert')).toHaveTextContent(chyba);
    else expect(screen.queryByRole('alert')).toBeNull();
    expect(tlacidlo('Obnoviť')).toBeEnabled();
  });

  it('never claims an empty list before the server has answered one', async () => {
    const cakanie = odlozene();
    const { jadro } = await spusti({ relacie: () => cakanie.promise });
    const karta = () => screen.getByRole('heading', { name: 'Posledné relácie' }).closest('section')!;
    expect(within(karta()).getByText('Načítavam…', { selector: 'p' })).toBeInTheDocument();
    cakanie.reject(new Odmietnutie('Server neodpovedá: k serveru kalvano.example.com sa nedá pripojiť'));
    await ustal();
    expect(within(karta()).queryByText('Zatiaľ žiadna relácia.')).toBeNull();
    expect(within(karta()).getByText('Server neodpovedá: k serveru kalvano.example.com sa nedá pripojiť')).toBeInTheDocument();
    // Once an answer arrives, an empty list is an empty list; a later failure keeps that truth.
    jadro.obsluhy.relacie = [];
    await fireEvent.click(tlacidlo('Obnoviť'));
    await ustal();
    expect(within(karta()).getByText('Zatiaľ žiadna relácia.')).toBeInTheDocument();
  });

  it('keeps the old device list when zariadenia fails', async () => {
    const { jadro } = await spusti({ zariadenia: [NOTEBOOK] });
    jadro.obsluhy.zariadenia = zlyhaj('nedostupné');
    await fireEvent.click(tlacidlo('Obnoviť'));
    await ustal();
    expect(screen.getByText('Notebook')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('disables the refresh button while loading', async () => {
    const cakanie = odlozene();
    const { jadro } = await spusti();
    jadro.obsluhy.relacie = () => cakanie.promise;
    await fireEvent.click(tlacidlo('Obnoviť'));
    expect(tlacidlo('Načítavam…')).toBeDisabled();
    cakanie.resolve([]);
    await ustal();
    expect(tlacidlo('Obnoviť')).toBeEnabled();
  });
});

describe('closed window event', () => {
  it.each([
    ['Klient ukončil reláciu', 'Klient ukončil reláciu (ID 111 222 333). Klient ukončil reláciu'],
    ['Technik zavrel okno', 'Relácia skončila (ID 111 222 333). Technik zavrel okno'],
    ['', null],
  ])('reason %j', async (dovod, oznam) => {
    const { jadro } = await spusti({ otvorene_plochy: ['111222333'] });
    jadro.udalost('prihlasenie_hotove');
    const predtym = pocet(jadro, 'relacie');
    jadro.udalost('plocha_zavreta', { id: '111222333', dovod });
    await ustal();
    if (oznam) expect(screen.getByRole('status')).toHaveTextContent(oznam);
    else expect(screen.queryByRole('status')).toBeNull();
    expect(pocet(jadro, 'relacie')).toBe(predtym + 1);
  });
});

describe('timer', () => {
  const druhyRiadok = () => document.querySelector('.rel .pop.maly')?.textContent;
  it.each([
    ['no window open', [], [0, 0, 1, 1, 1, 2]],
    ['a window open', ['111222333'], [1, 2, 3, 4, 5, 6]],
  ])('%s', async (_, otvorene, ocakavane) => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'], now: Date.parse('2025-01-15T13:03:20Z') });
    const { jadro, unmount } = await spusti({ relacie: [BEZIACA], otvorene_plochy: otvorene });
    const zaciatok = pocet(jadro, 'relacie');
    expect(druhyRiadok()).toBe('PC Jana · Ivo · 15. 1. 14:00 · 3 min');
    const obnovy: number[] = [];
    for (let i = 0; i < 6; i++) {
      vi.advanceTimersByTime(5000);
      await ustal();
      obnovy.push(pocet(jadro, 'relacie') - zaciatok);
    }
    expect(obnovy).toEqual(ocakavane);
    expect(druhyRiadok()).toBe('PC Jana · Ivo · 15. 1. 14:00 · 4 min');

    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('does not refresh while signed out', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    const { jadro } = await spusti({ stav: VON });
    vi.advanceTimersByTime(60000);
    await ustal();
    expect(prikazyStranky(jadro)).toEqual(['stav']);
  });
});

describe('footer', () => {
  it.each([
    ['a log', 'riadok 1\nriadok 2', true],
    ['an empty log', '', false],
  ])('log toggle with %s', async (_, dennik, zobrazeny) => {
    await spusti({ dennik_posledne: dennik });
    await fireEvent.click(tlacidlo('Denník'));
    await ustal();
    const blok = document.querySelector('pre.dennik');
    if (!zobrazeny) {
      expect(blok).toBeNull();
      expect(tlacidlo('Denník')).toBeInTheDocument();
      return;
    }
    expect(blok?.textContent).toBe(dennik);
    await fireEvent.click(tlacidlo('Skryť denník'));
    expect(document.querySelector('pre.dennik')).toBeNull();
    expect(tlacidlo('Denník')).toBeInTheDocument();
  });

  it('checks for updates and ignores a failure', async () => {
    const { jadro } = await spusti({ aktualizacia_skontroluj: zlyhaj('Feed nedostupný') });
    await fireEvent.click(tlacidlo('Skontrolovať aktualizácie'));
    await ustal();
    expect(jadro.prikazy()).toContain('aktualizacia_skontroluj');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('stops listening when the page goes away', async () => {
    const { jadro, unmount } = await spusti({ stav: VON });
    unmount();
    jadro.udalost('stav');
    await ustal();
    expect(prikazyStranky(jadro)).toEqual(['stav']);
  });
});
