// Rules of the update dialog that need no DOM: the state as the page trusts it, the choice of
// view, the texts in both languages, the release date and the lines of the release notes.

export type StavAktualizacie = {
  faza: string;
  ukaz: boolean;
  aktualna: string;
  verzia: string;
  poznamky: string;
  datum: string;
  dolezita: boolean;
  percent: number;
  chyba: string;
  kanal: string;
  aktualizovane_na: string;
  aktualizovane_poznamky: string;
  relacia: boolean;
};

export type Jazyk = 'sk' | 'en';

export type Pohlad = 'aktualizovane' | 'kontrolujem' | 'aktualne' | 'priebeh' | 'caka' | 'ponuka';

export type RiadokPoznamok = { text: string; odrazka: boolean };

/** Slovak for Slovak and Czech tags ("sk", "cs-CZ", any letter case), English for the rest. */
export function jazykZoZnacky(znacka: string): Jazyk {
  return /^(sk|cs)(-|$)/i.test(znacka) ? 'sk' : 'en';
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The answer of `aktualizacia_stav` with every key in its type; anything but an object is no answer. */
export function precitajStav(v: unknown): StavAktualizacie | null {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const percent = typeof o.percent === 'number' && Number.isFinite(o.percent) ? o.percent : 0;
  return {
    faza: text(o.faza),
    ukaz: o.ukaz === true,
    aktualna: text(o.aktualna),
    verzia: text(o.verzia),
    poznamky: text(o.poznamky),
    datum: text(o.datum),
    dolezita: o.dolezita === true,
    percent: Math.min(100, Math.max(0, Math.round(percent))),
    chyba: text(o.chyba),
    kanal: text(o.kanal),
    aktualizovane_na: text(o.aktualizovane_na),
    aktualizovane_poznamky: text(o.aktualizovane_poznamky),
    relacia: o.relacia === true,
  };
}

const VZDY_VIDNO = ['stahujem', 'instalujem', 'caka_na_koniec', 'kontrolujem', 'aktualne'];

/** The view the dialog shows for a state, or null when it shows nothing. */
export function pohladPre(s: StavAktualizacie): Pohlad | null {
  if (s.aktualizovane_na) return 'aktualizovane';
  if (!VZDY_VIDNO.includes(s.faza) && !((s.faza === 'ponuka' || s.faza === 'chyba') && s.ukaz)) return null;
  switch (s.faza) {
    case 'kontrolujem':
      return 'kontrolujem';
    case 'aktualne':
      return 'aktualne';
    case 'stahujem':
    case 'instalujem':
      return 'priebeh';
    case 'caka_na_koniec':
      return 'caka';
    default:
      return 'ponuka';
  }
}

/** Release date for the reader's locale, or empty when the feed's text is not a date. */
export function datumVydania(datum: string, jazyk: Jazyk): string {
  const d = new Date(datum);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString(jazyk === 'sk' ? 'sk-SK' : 'en-GB', { day: 'numeric', month: 'long', year: 'numeric' });
}

const ODRAZKA = /^[-•*]\s+/;

/** Non-empty trimmed lines; a marker followed by white space makes a bullet line. */
export function riadkyPoznamok(poznamky: string): RiadokPoznamok[] {
  return poznamky
    .split(/\r?\n/)
    .map((r) => r.trim())
    .filter((r) => r !== '')
    .map((r) => (ODRAZKA.test(r) ? { text: r.replace(ODRAZKA, ''), odrazka: true } : { text: r, odrazka: false }));
}

export const TEXTY = {
  sk: {
    hotovo: 'Hotovo',
    aktualizovaneNa: (v: string) => `Aktualizované na ${v}`,
    aktualizovalSa: (nazov: string, ostalo: string) => `${nazov} sa aktualizoval a beží ďalej. ${ostalo}`,
    coJeNove: 'Čo je nové',
    ok: 'OK',
    hladam: 'Hľadám aktualizácie…',
    najnovsia: 'Máte najnovšiu verziu',
    testovaci: 'testovací kanál',
    stahujem: (v: string) => `Sťahujem verziu ${v}…`,
    instalujem: (v: string) => `Inštalujem verziu ${v}…`,
    stahujemPopis: (p: number) => `${p} % · podpis balíka sa overí pred inštaláciou`,
    instalujemPopis: (nazov: string) => `${nazov} sa o chvíľu sám zavrie a spustí znova.`,
    pripravena: (v: string) => `Verzia ${v} je pripravená`,
    cakaPopis:
      'Máte otvorenú reláciu vzdialenej plochy. Aktualizácia sa nainštaluje až po zatvorení jej okna — reláciu nič nepreruší.',
    dolezita: 'Dôležitá bezpečnostná aktualizácia',
    novaVerzia: (v: string) => `Nová verzia ${v}`,
    mate: (nazov: string, aktualna: string) => `Máte ${nazov} ${aktualna}`,
    vydane: 'vydané',
    odporucame: 'Odporúčame aktualizovať hneď — trvá to menej ako minútu a appka sa sama spustí znova.',
    teraz: 'Aktualizovať teraz',
    neskor: 'Neskôr',
    zajtra: 'Pripomenúť zajtra',
    znova: 'Skontrolovať znova',
  },
  en: {
    hotovo: 'Done',
    aktualizovaneNa: (v: string) => `Updated to ${v}`,
    aktualizovalSa: (nazov: string, ostalo: string) => `${nazov} has been updated and keeps running. ${ostalo}`,
    coJeNove: 'What’s new',
    ok: 'OK',
    hladam: 'Checking for updates…',
    najnovsia: 'You’re up to date',
    testovaci: 'test channel',
    stahujem: (v: string) => `Downloading version ${v}…`,
    instalujem: (v: string) => `Installing version ${v}…`,
    stahujemPopis: (p: number) => `${p} % · the package signature is verified before installing`,
    instalujemPopis: (nazov: string) => `${nazov} will close and start again in a moment.`,
    pripravena: (v: string) => `Version ${v} is ready`,
    cakaPopis:
      'A remote desktop session is open. The update installs only after you close its window — nothing interrupts the session.',
    dolezita: 'Important security update',
    novaVerzia: (v: string) => `New version ${v}`,
    mate: (nazov: string, aktualna: string) => `You have ${nazov} ${aktualna}`,
    vydane: 'released',
    odporucame: 'We recommend updating now — it takes less than a minute and the app restarts by itself.',
    teraz: 'Update now',
    neskor: 'Later',
    zajtra: 'Remind me tomorrow',
    znova: 'Check again',
  },
} as const;

export type Texty = (typeof TEXTY)[Jazyk];

/** The heading of a view; it names the dialog and is announced when the view changes. */
export function nadpisPohladu(p: Pohlad, s: StavAktualizacie, t: Texty): string {
  switch (p) {
    case 'aktualizovane':
      return t.aktualizovaneNa(s.aktualizovane_na);
    case 'kontrolujem':
      return t.hladam;
    case 'aktualne':
      return t.najnovsia;
    case 'priebeh':
      return s.faza === 'instalujem' ? t.instalujem(s.verzia) : t.stahujem(s.verzia);
    case 'caka':
      return t.pripravena(s.verzia);
    case 'ponuka':
      return t.novaVerzia(s.verzia);
  }
}
