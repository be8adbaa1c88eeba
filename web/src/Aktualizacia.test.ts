import { afterEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import Aktualizacia from './Aktualizacia.svelte';
import { falosneJadro, odlozene, Odmietnutie, type Obsluha } from './test/falosneJadro';

const NIC = {
  faza: 'nic',
  ukaz: false,
  aktualna: '0.2.2',
  verzia: '',
  poznamky: '',
  datum: '',
  dolezita: false,
  percent: 0,
  chyba: '',
  kanal: 'stabilny',
  aktualizovane_na: '',
  aktualizovane_poznamky: '',
  relacia: false,
};
type Stav = typeof NIC;
const PONUKA: Stav = { ...NIC, faza: 'ponuka', ukaz: true, verzia: '1.3.0', datum: '2025-03-07T10:00:00Z' };

const OSTALO: [string, string] = ['Prihlásenie aj nastavenia ostali.', 'Your sign-in and settings stayed.'];

const zlyhaj = (text: string) => () => {
  throw new Odmietnutie(text);
};

const ustal = async () => {
  for (let i = 0; i < 3; i++) await new Promise((r) => setTimeout(r, 0));
};

function nastavJazyk(znacka: string) {
  Object.defineProperty(navigator, 'language', { value: znacka, configurable: true });
}

const pridane: Element[] = [];

afterEach(() => {
  delete (navigator as { language?: string }).language;
  for (const el of pridane.splice(0)) el.remove();
});

async function spusti(stav: Partial<Stav> | Obsluha, obsluhy: Record<string, unknown> = {}, jazyk = 'sk-SK') {
  nastavJazyk(jazyk);
  const jadro = falosneJadro({
    aktualizacia_stav: typeof stav === 'function' ? stav : { ...NIC, ...stav },
    ...obsluhy,
  });
  const vysledok = render(Aktualizacia, { nazov: 'Velmor Zuvevor', ostalo: OSTALO });
  await ustal();
  return { jadro, ...vysledok };
}

const dialog = () => screen.queryByRole('dialog');
const nazvyTlacidiel = () => screen.queryAllByRole('button').map((b) => b.textContent);
const zive = () => document.querySelector('[role="status"]')?.textContent ?? null;

describe('choosing the view', () => {
  it.each([
    ['nothing to show', {}, null, []],
    ['an offer not to be shown', { ...PONUKA, ukaz: false }, null, []],
    ['an error not to be shown', { faza: 'chyba', chyba: 'x', verzia: '1.3.0' }, null, []],
    ['a check', { faza: 'kontrolujem' }, 'Hľadám aktualizácie…', []],
    ['no newer version', { faza: 'aktualne' }, 'Máte najnovšiu verziu', ['OK']],
    ['a download', { faza: 'stahujem', verzia: '1.3.0', percent: 42 }, 'Sťahujem verziu 1.3.0…', []],
    ['an installation', { faza: 'instalujem', verzia: '1.3.0', percent: 100 }, 'Inštalujem verziu 1.3.0…', []],
    ['a package waiting', { faza: 'caka_na_koniec', verzia: '1.3.0' }, 'Verzia 1.3.0 je pripravená', []],
    ['the offer', PONUKA, 'Nová verzia 1.3.0', ['Aktualizovať teraz', 'Neskôr', 'Pripomenúť zajtra']],
    [
      'an error about the offer',
      { ...PONUKA, faza: 'chyba', chyba: 'x' },
      'Nová verzia 1.3.0',
      ['Aktualizovať teraz', 'Neskôr', 'Pripomenúť zajtra', 'Skontrolovať znova'],
    ],
    ['updated, nothing else', { aktualizovane_na: '1.3.0' }, 'Aktualizované na 1.3.0', ['OK']],
    ['updated, over an offer', { ...PONUKA, verzia: '1.4.0', aktualizovane_na: '1.3.0' }, 'Aktualizované na 1.3.0', ['OK']],
    ['updated, over a download', { faza: 'stahujem', aktualizovane_na: '1.3.0' }, 'Aktualizované na 1.3.0', ['OK']],
  ])('%s', async (_, stav, nadpis, tlacidla) => {
    await spusti(stav);
    if (nadpis === null) {
      expect(dialog()).toBeNull();
      expect(document.body.textContent).toBe('');
      return;
    }
    const d = dialog()!;
    expect(d).toHaveAttribute('aria-modal', 'true');
    expect(d).toHaveAccessibleName(nadpis);
    expect(within(d).getByRole('heading')).toHaveAttribute('id', 'akt-nadpis');
    expect(nazvyTlacidiel()).toEqual(tlacidla);
  });

  it.each([
    ['the read fails', zlyhaj('nedostupné')],
    ['the read never answers', () => new Promise(() => {})],
    ['the answer is not a state', () => 'ponuka'],
  ])('shows nothing while %s', async (_, obsluha) => {
    await spusti(obsluha);
    expect(document.body.textContent).toBe('');
  });

  it('shows progress with its bar, full while installing', async () => {
    const { jadro } = await spusti({ faza: 'stahujem', verzia: '1.3.0', percent: 42 });
    const pruh = screen.getByRole('progressbar', { name: 'Sťahujem verziu 1.3.0…' });
    expect([pruh.getAttribute('aria-valuenow'), pruh.getAttribute('aria-valuemin'), pruh.getAttribute('aria-valuemax')]).toEqual(['42', '0', '100']);
    expect((pruh.firstElementChild as HTMLElement).style.width).toBe('42%');

    jadro.obsluhy.aktualizacia_stav = { ...NIC, faza: 'instalujem', verzia: '1.3.0', percent: 100 };
    jadro.udalost('aktualizacia');
    await ustal();
    expect(pruh).toHaveAttribute('aria-valuenow', '100');
    expect((pruh.firstElementChild as HTMLElement).style.width).toBe('100%');
  });
});

describe('texts', () => {
  const POZNAMKY = '- Rýchlejšie pripojenie';
  const DOLEZITA = { ...PONUKA, dolezita: true, kanal: 'test', poznamky: POZNAMKY };
  it.each([
    ['sk-SK', 'updated', { aktualizovane_na: '1.3.0', aktualizovane_poznamky: POZNAMKY }, 'sk', [
      'Hotovo', 'Aktualizované na 1.3.0', 'Velmor Zuvevor sa aktualizoval a beží ďalej. Prihlásenie aj nastavenia ostali.',
      'Čo je nové', 'Rýchlejšie pripojenie', 'OK']],
    ['en-US', 'updated', { aktualizovane_na: '1.3.0', aktualizovane_poznamky: POZNAMKY }, 'en', [
      'Done', 'Updated to 1.3.0', 'Velmor Zuvevor has been updated and keeps running. Your sign-in and settings stayed.',
      'What’s new', 'Rýchlejšie pripojenie', 'OK']],
    ['cs-CZ', 'checking', { faza: 'kontrolujem' }, 'sk', ['Hľadám aktualizácie…']],
    ['de-DE', 'checking', { faza: 'kontrolujem' }, 'en', ['Checking for updates…']],
    ['SK', 'up to date, test channel', { faza: 'aktualne', kanal: 'test' }, 'sk', ['Máte najnovšiu verziu', 'Velmor Zuvevor 0.2.2 · testovací kanál', 'OK']],
    ['en-GB', 'up to date, test channel', { faza: 'aktualne', kanal: 'test' }, 'en', ['You’re up to date', 'Velmor Zuvevor 0.2.2 · test channel', 'OK']],
    ['sk', 'up to date', { faza: 'aktualne' }, 'sk', ['Máte najnovšiu verziu', 'Velmor Zuvevor 0.2.2', 'OK']],
    ['sk-SK', 'downloading', { faza: 'stahujem', verzia: '1.3.0', percent: 7 }, 'sk', [
      'Sťahujem verziu 1.3.0…', '7 % · podpis balíka sa overí pred inštaláciou']],
    ['en', 'downloading', { faza: 'stahujem', verzia: '1.3.0', percent: 7 }, 'en', [
      'Downloading version 1.3.0…', '7 % · the package signature is verified before installing']],
    ['sk-SK', 'installing', { faza: 'instalujem', verzia: '1.3.0', percent: 100 }, 'sk', [
      'Inštalujem verziu 1.3.0…', 'Velmor Zuvevor sa o chvíľu sám zavrie a spustí znova.']],
    ['en-US', 'installing', { faza: 'instalujem', verzia: '1.3.0', percent: 100 }, 'en', [
      'Installing version 1.3.0…', 'Velmor Zuvevor will close and start again in a moment.']],
    ['sk-SK', 'waiting', { faza: 'caka_na_koniec', verzia: '1.3.0' }, 'sk', [
      'Verzia 1.3.0 je pripravená',
      'Máte otvorenú reláciu vzdialenej plochy. Aktualizácia sa nainštaluje až po zatvorení jej okna — reláciu nič nepreruší.']],
    ['en-US', 'waiting', { faza: 'caka_na_koniec', verzia: '1.3.0' }, 'en', [
      'Version 1.3.0 is ready',
      'A remote desktop session is open. The update installs only after you close its window — nothing interrupts the session.']],
    ['sk-SK', 'important offer', DOLEZITA, 'sk', [
      'Dôležitá bezpečnostná aktualizácia', 'Nová verzia 1.3.0', 'Máte Velmor Zuvevor 0.2.2 · vydané 7. marca 2025 · testovací kanál',
      'Čo je nové', 'Rýchlejšie pripojenie',
      'Odporúčame aktualizovať hneď — trvá to menej ako minútu a appka sa sama spustí znova.',
      'Aktualizovať teraz', 'Neskôr', 'Pripomenúť zajtra']],
    ['en-US', 'important offer with an error', { ...DOLEZITA, faza: 'chyba', chyba: 'Sťahovanie zlyhalo.' }, 'en', [
      'Important security update', 'New version 1.3.0', 'You have Velmor Zuvevor 0.2.2 · released 7 March 2025 · test channel',
      'What’s new', 'Rýchlejšie pripojenie',
      'We recommend updating now — it takes less than a minute and the app restarts by itself.',
      'Sťahovanie zlyhalo.', 'Update now', 'Later', 'Remind me tomorrow', 'Check again']],
    ['csb', 'offer', PONUKA, 'en', ['New version 1.3.0', 'You have Velmor Zuvevor 0.2.2 · released 7 March 2025', 'Update now', 'Later', 'Remind me tomorrow']],
  ])('%s, %s', async (znacka, _, stav, jazyk, texty) => {
    await spusti(stav, {}, znacka);
    const d = dialog()!;
    expect(d).toHaveAttribute('lang', jazyk);
    // Every visible text element in document order, the live region aside.
    const listy = [...d.querySelectorAll('span, h2, p, button')]
      .filter((el) => el.getAttribute('role') !== 'status' && el.children.length === 0)
      .map((el) => el.textContent);
    expect(listy).toEqual(texty);
  });
});

describe('release notes and date', () => {
  it.each([
    ['offer', (p: string) => ({ ...PONUKA, poznamky: p })],
    ['updated', (p: string) => ({ aktualizovane_na: '1.3.0', aktualizovane_poznamky: p })],
  ])('note lines in the %s', async (_, stav) => {
    await spusti(stav('- Prvá\r\n\n  • Druhá  \nTretia\n-\n*\tŠtvrtá\n•Piata\n<b>tučné</b><script>window.zle = 1</script>'));
    const box = screen.getByText('Čo je nové').parentElement!;
    const riadky = [...box.querySelectorAll('p')].slice(1).map((p) => [p.textContent, p.classList.contains('odrazka')]);
    expect(riadky).toEqual([
      ['Prvá', true],
      ['Druhá', true],
      ['Tretia', false],
      ['-', false],
      ['Štvrtá', true],
      ['•Piata', false],
      ['<b>tučné</b><script>window.zle = 1</script>', false],
    ]);
    expect(box.querySelector('b, script')).toBeNull();
  });

  it.each([
    ['', 'sk-SK', 'Máte Velmor Zuvevor 0.2.2'],
    ['minulý týždeň', 'sk-SK', 'Máte Velmor Zuvevor 0.2.2'],
    ['2025-03-07T10:00:00Z', 'sk-SK', 'Máte Velmor Zuvevor 0.2.2 · vydané 7. marca 2025'],
    ['2025-03-07T23:30:00-02:00', 'sk-SK', 'Máte Velmor Zuvevor 0.2.2 · vydané 8. marca 2025'],
    ['2025-12-01T08:00:00+01:00', 'en-US', 'You have Velmor Zuvevor 0.2.2 · released 1 December 2025'],
    ['2025-13-01T08:00:00Z', 'en-US', 'You have Velmor Zuvevor 0.2.2'],
  ])('publication date %j (%s)', async (datum, jazyk, riadok) => {
    await spusti({ ...PONUKA, datum }, {}, jazyk);
    expect(within(dialog()!).getByText(riadok, { exact: true })).toBeInTheDocument();
  });
});

describe('buttons', () => {
  const AKTUALNE = { ...NIC, faza: 'aktualne' };
  const CHYBA = { ...PONUKA, faza: 'chyba', chyba: 'Kontrola zlyhala.' };
  it.each(
    [
      ['Aktualizovať teraz', 'offer', PONUKA, 'aktualizacia_teraz', {}],
      ['Neskôr', 'offer', PONUKA, 'aktualizacia_odloz', { zajtra: false }],
      ['Pripomenúť zajtra', 'offer', PONUKA, 'aktualizacia_odloz', { zajtra: true }],
      ['OK', 'updated', { ...NIC, aktualizovane_na: '1.3.0' }, 'aktualizacia_zavri', {}],
      ['OK', 'up to date', AKTUALNE, 'aktualizacia_zavri', {}],
      ['Skontrolovať znova', 'error', CHYBA, 'aktualizacia_skontroluj', {}],
    ].flatMap(([meno, pohlad, stav, prikaz, args]) => [
      [meno, pohlad, 'answers', stav, prikaz, args],
      [meno, pohlad, 'fails', stav, prikaz, args],
    ]) as [string, string, string, Stav, string, Record<string, unknown>][],
  )('"%s" (%s) when the command %s', async (meno, _, vysledok, stav, prikaz, args) => {
    const uspech = vysledok === 'answers';
    const odpoved = odlozene();
    const { jadro } = await spusti(stav, { [prikaz]: () => odpoved.promise });
    await fireEvent.click(screen.getByRole('button', { name: meno }));
    await ustal();
    expect(jadro.volania).toEqual([
      { cmd: 'aktualizacia_stav', args: {} },
      { cmd: prikaz, args },
    ]);

    // The core moves on while the command runs; the dialog follows only after the answer.
    jadro.obsluhy.aktualizacia_stav = uspech ? NIC : stav;
    if (uspech) odpoved.resolve(null);
    else odpoved.reject(new Odmietnutie('Zlyhalo to.'));
    await ustal();
    expect(jadro.prikazy()).toEqual(['aktualizacia_stav', prikaz, 'aktualizacia_stav']);
    if (uspech) {
      expect(dialog()).toBeNull();
    } else {
      expect(dialog()).not.toBeNull();
      // Only "Update now" shows its own failure; the others ignore theirs.
      const chyba = screen.queryByRole('alert')?.textContent ?? null;
      expect(chyba).toBe(prikaz === 'aktualizacia_teraz' ? 'Zlyhalo to.' : (stav.chyba || null));
    }
  });

  it('the own error text beats the state, survives hiding and is cleared by the next action', async () => {
    const RELACIA = 'Počas relácie vzdialenej podpory sa neaktualizuje. Ponuka sa ukáže znova po jej skončení.';
    const { jadro } = await spusti(
      { ...PONUKA, faza: 'chyba', chyba: 'Aktualizáciu sa nepodarilo stiahnuť alebo overiť (x). Skúste to neskôr.' },
      { aktualizacia_teraz: zlyhaj('<i>spojenie prerušené</i>'), aktualizacia_skontroluj: null },
    );
    const alert = () => screen.queryByRole('alert');
    expect(alert()).toHaveTextContent('Aktualizáciu sa nepodarilo stiahnuť alebo overiť (x). Skúste to neskôr.');

    await fireEvent.click(screen.getByRole('button', { name: 'Aktualizovať teraz' }));
    await ustal();
    expect(alert()?.textContent).toBe('<i>spojenie prerušené</i>');
    expect(alert()?.querySelector('i')).toBeNull();

    // A remote-desktop window is open: the core refuses and hides the offer.
    jadro.obsluhy.aktualizacia_teraz = () => {
      jadro.obsluhy.aktualizacia_stav = { ...PONUKA, ukaz: false, relacia: true };
      throw new Odmietnutie(RELACIA);
    };
    await fireEvent.click(screen.getByRole('button', { name: 'Aktualizovať teraz' }));
    await ustal();
    expect(dialog()).toBeNull();

    // The window closed, the offer is back with the refusal still on it.
    jadro.obsluhy.aktualizacia_stav = PONUKA;
    jadro.udalost('aktualizacia');
    await ustal();
    expect(alert()?.textContent).toBe(RELACIA);

    await fireEvent.click(screen.getByRole('button', { name: 'Neskôr' }));
    expect(alert()).toBeNull();
  });
});

describe('event and lifecycle', () => {
  it('reads again on every event and keeps the newest answer when reads overlap', async () => {
    const { jadro, unmount } = await spusti({ faza: 'stahujem', verzia: '1.3.0', percent: 10 });
    jadro.obsluhy.aktualizacia_stav = { ...NIC, faza: 'stahujem', verzia: '1.3.0', percent: 55 };
    jadro.udalost('aktualizacia');
    await ustal();
    expect(screen.getByText('55 % · podpis balíka sa overí pred inštaláciou')).toBeInTheDocument();

    const stara = odlozene();
    jadro.obsluhy.aktualizacia_stav = () => stara.promise;
    jadro.udalost('aktualizacia');
    jadro.obsluhy.aktualizacia_stav = { ...NIC, faza: 'instalujem', verzia: '1.3.0', percent: 100 };
    jadro.udalost('aktualizacia');
    await ustal();
    stara.resolve({ ...NIC, faza: 'stahujem', verzia: '1.3.0', percent: 60 });
    await ustal();
    expect(dialog()).toHaveAccessibleName('Inštalujem verziu 1.3.0…');
    expect(jadro.prikazy()).toEqual(Array(4).fill('aktualizacia_stav'));

    unmount();
    jadro.udalost('aktualizacia');
    await ustal();
    expect(jadro.prikazy()).toHaveLength(4);
  });

  it('keeps the previous state when a read fails', async () => {
    const { jadro } = await spusti(PONUKA);
    jadro.obsluhy.aktualizacia_stav = zlyhaj('nedostupné');
    jadro.udalost('aktualizacia');
    await ustal();
    expect(dialog()).toHaveAccessibleName('Nová verzia 1.3.0');
  });
});

describe('modal', () => {
  function pozadiePredDialogom() {
    const vonku = document.createElement('button');
    vonku.textContent = 'Vonku';
    document.body.append(vonku);
    pridane.push(vonku);
    vonku.focus();
    return vonku;
  }

  it('takes the focus, makes the page inert, and gives both back when it closes', async () => {
    const vonku = pozadiePredDialogom();
    const { jadro } = await spusti(NIC);
    expect(vonku).toHaveFocus();

    jadro.obsluhy.aktualizacia_stav = PONUKA;
    jadro.udalost('aktualizacia');
    await ustal();
    expect(screen.getByRole('button', { name: 'Aktualizovať teraz' })).toHaveFocus();
    expect(vonku).toHaveAttribute('inert');
    // What the page adds behind an open dialog is inert as well.
    const neskor = document.createElement('input');
    document.body.append(neskor);
    pridane.push(neskor);
    await ustal();
    expect(neskor).toHaveAttribute('inert');

    // Escape is no way out.
    await fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await ustal();
    expect(dialog()).not.toBeNull();

    jadro.obsluhy.aktualizacia_stav = NIC;
    jadro.udalost('aktualizacia');
    await ustal();
    expect(dialog()).toBeNull();
    expect(vonku).not.toHaveAttribute('inert');
    expect(neskor).not.toHaveAttribute('inert');
    expect(vonku).toHaveFocus();
  });

  it('focuses the heading where there is no button, and leaves inert what was inert before', async () => {
    const vonku = pozadiePredDialogom();
    vonku.setAttribute('inert', '');
    const { unmount } = await spusti({ faza: 'kontrolujem' });
    expect(screen.getByRole('heading')).toHaveFocus();
    unmount();
    expect(vonku).toHaveAttribute('inert');
  });

  it('announces view headings and download progress by tenths', async () => {
    const { jadro } = await spusti({ faza: 'kontrolujem' });
    const krok = async (zmena: Partial<Stav>) => {
      jadro.obsluhy.aktualizacia_stav = { ...NIC, verzia: '1.3.0', ...zmena };
      jadro.udalost('aktualizacia');
      await ustal();
      return [zive(), document.activeElement?.textContent];
    };
    expect(zive()).toBe('');
    expect(await krok({ faza: 'aktualne' })).toEqual(['Máte najnovšiu verziu', 'OK']);
    expect(await krok({ faza: 'ponuka', ukaz: true })).toEqual(['Nová verzia 1.3.0', 'Aktualizovať teraz']);
    // The focus moves onto the heading and reads it; the live region is not repeated.
    expect(await krok({ faza: 'stahujem', percent: 0 })).toEqual(['Nová verzia 1.3.0', 'Sťahujem verziu 1.3.0…']);
    const hlasene = [];
    for (const percent of [4, 9, 10, 11, 19, 20, 37, 52, 100]) hlasene.push((await krok({ faza: 'stahujem', percent }))[0]);
    expect(hlasene).toEqual(['Nová verzia 1.3.0', 'Nová verzia 1.3.0', '10 %', '10 %', '10 %', '20 %', '37 %', '52 %', '100 %']);
    // Same element keeps the focus, so the new heading goes to the live region.
    expect(await krok({ faza: 'instalujem', percent: 100 })).toEqual(['Inštalujem verziu 1.3.0…', 'Inštalujem verziu 1.3.0…']);
    expect(await krok({ faza: 'caka_na_koniec' })).toEqual(['Verzia 1.3.0 je pripravená', 'Verzia 1.3.0 je pripravená']);
  });
});
