import { describe, expect, it } from 'vitest';
import {
  datum,
  formatId,
  formatKod,
  oznamZatvorenia,
  poTroch,
  castiRelacie,
  riadokZariadenia,
  stavText,
  stavTrieda,
  stitokZariadenia,
  trvanie,
  type Relacia,
  type Zariadenie,
} from './format';

describe('ID and code fields', () => {
  it.each([
    ['1234567890', '123 456 789'],
    ['1234', '123 4'],
    ['123', '123'],
    ['12 34-56x789', '123 456 789'],
    ['abc', ''],
    ['', ''],
  ])('ID %j -> %j', (vstup, vystup) => expect(formatId(vstup)).toBe(vystup));

  it.each([
    ['ab12c3d45e678', '123 456'],
    ['1234', '123 4'],
    ['123', '123'],
    ['12', '12'],
    ['123 456 7', '123 456'],
  ])('code %j -> %j', (vstup, vystup) => expect(formatKod(vstup)).toBe(vystup));

  it('groups a session ID without cutting it', () => {
    expect(poTroch('123456789')).toBe('123 456 789');
    expect(poTroch('1234567890')).toBe('123 456 789 0');
  });
});

describe('times', () => {
  const zac = '2025-01-15 13:00:00';
  const ms = (text: string) => Date.parse(text.replace(' ', 'T') + 'Z');

  it.each([
    ['59.5 minutes running', null, ms(zac) + 59.5 * 60000, '1 h 0 min'],
    ['a start in the future', null, ms(zac) - 10 * 60000, '0 min'],
    ['ended after 125 minutes', '2025-01-15 15:05:00', ms(zac) + 999 * 60000, '2 h 5 min'],
    ['ended after 59 minutes 29 s', '2025-01-15 13:59:29', 0, '59 min'],
    ['just started', '', ms(zac) + 20000, '0 min'],
  ])('duration: %s', (_, koniec, hodiny, vystup) => expect(trvanie(zac, koniec, hodiny)).toBe(vystup));

  it.each([
    ['2025-01-15 13:05:00', '15. 1. 14:05'],
    ['2025-07-03 08:09:59', '3. 7. 10:09'],
    ['2025-12-31 23:30:00', '1. 1. 00:30'],
  ])('date %s in the local zone', (vstup, vystup) => expect(datum(vstup)).toBe(vystup));
});

describe('session status', () => {
  const rel = (r: Partial<Relacia>): Relacia => ({ id: 1, podpora_id: '123456789', zaciatok: '2025-01-15 13:00:00', ...r });
  const skoncena = { koniec: '2025-01-15 14:00:00', potvrdene_at: '2025-01-15 13:01:00' };

  it.each([
    ['waiting', {}, 'čaká na povolenie', 'on'],
    ['running', { potvrdene_at: '2025-01-15 13:01:00' }, 'beží', 'on'],
    ['never allowed', { koniec: '2025-01-15 14:00:00', dovod: 'majiteľ' }, 'nepovolená', 'warn'],
    ['ended, no reason', skoncena, 'ukončená', ''],
    ['ended, null reason', { ...skoncena, dovod: null }, 'ukončená', ''],
    ['owner', { ...skoncena, dovod: 'Ukončil majiteľ počítača' }, 'ukončil klient', ''],
    ['operator', { ...skoncena, dovod: 'obsluha ukončila reláciu' }, 'ukončil klient', ''],
    ['disconnected', { ...skoncena, dovod: 'klienta odpojilo' }, 'ukončil klient', ''],
    ['no answer', { ...skoncena, dovod: 'klient neodpovedá' }, 'ukončil klient', ''],
    ['capital Klient', { ...skoncena, dovod: 'Klient ukončil reláciu' }, 'ukončená', ''],
    ['case matters', { ...skoncena, dovod: 'Obsluha ukončila' }, 'ukončená', ''],
  ])('%s', (_, r, text, trieda) => {
    expect(stavText(rel(r))).toBe(text);
    expect(stavTrieda(rel(r))).toBe(trieda);
  });

  it('row line with fallbacks and reason', () => {
    const h = Date.parse('2025-01-15T13:07:00Z');
    expect(castiRelacie(rel({ kto: 'Jana' }), h).join(' · ')).toBe('— · Jana · 15. 1. 14:00 · 7 min');
    expect(castiRelacie(rel({ zariadenie: 'PC', technik: 'Ivo', kto: 'Jana', ...skoncena, dovod: 'x' }), h).join(' · ')).toBe(
      'PC · Ivo · 15. 1. 14:00 · 1 h 0 min · x',
    );
  });
});

describe('device rows', () => {
  const zar = (z: Partial<Zariadenie>): Zariadenie => ({ id: 7, podpora_id: '987654321', ...z });

  it.each([
    [{ relacia: 1, relacia_technik: 'Ivo' }, 'relácia: Ivo'],
    [{ relacia: true, online: true }, 'relácia: beží'],
    [{ relacia: 0, online: true }, 'online'],
    [{ relacia: '' }, 'offline'],
  ])('badge %j -> %s', (z, text) => expect(stitokZariadenia(zar(z))).toBe(text));

  it.each([
    [{ rozsah: 'firma', firma: 'Acme', vlastny: true }, 'ID 987 654 321 · celá firma Acme'],
    [{ rozsah: 'firma' }, 'ID 987 654 321 · celá firma '],
    [{ rozsah: 'osobny', vlastny: true }, 'ID 987 654 321 · len ty'],
    [{ technik: 'Ivo', posledne_at: '2025-01-15 13:05:00' }, 'ID 987 654 321 · technik Ivo · naposledy 15. 1. 14:05'],
  ])('second line %j', (z, text) => expect(riadokZariadenia(zar(z))).toBe(text));
});

describe('closed-window notice', () => {
  it.each([
    [{ id: '123456789', dovod: 'Klient ukončil reláciu' }, 'Klient ukončil reláciu (ID 123 456 789). Klient ukončil reláciu'],
    [{ id: '123456789', dovod: 'MAJITEĽ zavrel' }, 'Klient ukončil reláciu (ID 123 456 789). MAJITEĽ zavrel'],
    [{ id: '123456789', dovod: 'Spojenie neodpovedá' }, 'Klient ukončil reláciu (ID 123 456 789). Spojenie neodpovedá'],
    [{ id: '123456789', dovod: 'Technik zavrel okno' }, 'Relácia skončila (ID 123 456 789). Technik zavrel okno'],
    [{ id: '123456789', dovod: '' }, ''],
    [{ id: '123456789' }, ''],
    [null, ''],
  ])('%j', (payload, text) => expect(oznamZatvorenia(payload)).toBe(text));
});
