// Pure formatting rules of the main page: no state, no bridge.

export type Relacia = {
  id: string | number;
  podpora_id: string;
  zariadenie?: string | null;
  technik?: string | null;
  kto?: string | null;
  zaciatok: string;
  koniec?: string | null;
  potvrdene_at?: string | null;
  dovod?: string | null;
  vlastna?: boolean;
};

export type Zariadenie = {
  id: number;
  podpora_id: string;
  zariadenie?: string | null;
  online?: boolean;
  relacia?: unknown;
  relacia_technik?: string | null;
  rozsah?: string;
  firma?: string | null;
  vlastny?: boolean;
  technik?: string | null;
  posledne_at?: string | null;
  smie_pripojit?: boolean;
};

const cislice = (text: string) => String(text ?? '').replace(/\D/g, '');

/** A blank after every group of three digits that another digit follows. */
export function poTroch(text: string): string {
  return String(text ?? '').replace(/(\d{3})(?=\d)/g, '$1 ');
}

/** Client ID as typed or shown: at most 9 digits in groups of three. */
export function formatId(text: string): string {
  return poTroch(cislice(text).slice(0, 9));
}

/** One-time code: at most 6 digits, a blank after the third once there are more. */
export function formatKod(text: string): string {
  const d = cislice(text).slice(0, 6);
  return d.length > 3 ? `${d.slice(0, 3)} ${d.slice(3)}` : d;
}

export function pocetCislic(text: string): number {
  return cislice(text).length;
}

/** Server times are "YYYY-MM-DD HH:MM:SS" in UTC. */
export function casServera(text: string): Date {
  return new Date(`${text.replace(' ', 'T')}Z`);
}

export function datum(text: string): string {
  const d = casServera(text);
  if (Number.isNaN(d.getTime())) return text;
  return d.toLocaleString('sk-SK', { day: 'numeric', month: 'numeric', hour: '2-digit', minute: '2-digit' });
}

/** Length of a session; a running one is measured up to the page clock. */
export function trvanie(zaciatok: string, koniec: string | null | undefined, hodiny: number): string {
  const koniecMs = koniec ? casServera(koniec).getTime() : hodiny;
  const minuty = Math.max(0, Math.round((koniecMs - casServera(zaciatok).getTime()) / 60000));
  if (minuty < 60) return `${minuty} min`;
  return `${Math.floor(minuty / 60)} h ${minuty % 60} min`;
}

// Reasons under which the client's side ended the session.
const KLIENTSKE_DOVODY = ['obsluha ukončila', 'odpojilo', 'neodpovedá', 'majiteľ'];

export function stavText(r: Relacia): string {
  if (r.koniec) {
    if (!r.potvrdene_at) return 'nepovolená';
    const dovod = String(r.dovod ?? '');
    return KLIENTSKE_DOVODY.some((d) => dovod.includes(d)) ? 'ukončil klient' : 'ukončená';
  }
  return r.potvrdene_at ? 'beží' : 'čaká na povolenie';
}

/** Extra class of a session's badge. */
export function stavTrieda(r: Relacia): string {
  if (!r.koniec) return 'on';
  return r.potvrdene_at ? '' : 'warn';
}

/** Parts of a session's second line, joined by " · " on the page. */
export function castiRelacie(r: Relacia, hodiny: number): string[] {
  const casti = [
    r.zariadenie || '—',
    r.technik || r.kto || '—',
    datum(r.zaciatok),
    trvanie(r.zaciatok, r.koniec, hodiny),
  ];
  if (r.dovod) casti.push(r.dovod);
  return casti;
}

export function stitokZariadenia(z: Zariadenie): string {
  if (z.relacia) return `relácia: ${z.relacia_technik || 'beží'}`;
  return z.online ? 'online' : 'offline';
}

export function riadokZariadenia(z: Zariadenie): string {
  const komu =
    z.rozsah === 'firma' ? `celá firma ${z.firma ?? ''}` : z.vlastny ? 'len ty' : `technik ${z.technik ?? ''}`;
  const naposledy = z.posledne_at ? ` · naposledy ${datum(z.posledne_at)}` : '';
  return `ID ${formatId(z.podpora_id)} · ${komu}${naposledy}`;
}

const ZATVORENE_KLIENTOM = ['klient ukončil', 'obsluha ukončila', 'odpojilo', 'neodpovedá', 'majiteľ'];

/** Notice after a desktop window closed; empty when the core gave no reason. */
export function oznamZatvorenia(payload: unknown): string {
  const p = (payload ?? {}) as { id?: unknown; dovod?: unknown };
  const dovod = typeof p.dovod === 'string' ? p.dovod : '';
  const id = formatId(typeof p.id === 'string' ? p.id : '');
  const maly = dovod.toLowerCase();
  if (ZATVORENE_KLIENTOM.some((d) => maly.includes(d))) return `Klient ukončil reláciu (ID ${id}). ${dovod}`;
  if (dovod) return `Relácia skončila (ID ${id}). ${dovod}`;
  return '';
}

/** The text of a failure exactly as the core sent it. */
export function textChyby(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
