// The built page in a real browser, with a stand-in for the native core.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtemp, mkdir, readFile, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { chromium } from 'playwright-core';

const WEB = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const ARTEFAKTY = resolve(WEB, '..', 'test-artifacts');
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const require = createRequire(import.meta.url);

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// Runs inside the page before its own script: answers the bridge like the core would,
// with a small world that the test moves along through window.__test.
function falosneJadro() {
  const cas = (posun) => new Date(Date.now() + posun).toISOString().slice(0, 19).replace('T', ' ');
  const MIN = 60000;
  const stav = {
    instancia: 'https://kalvano.example.com',
    prihlaseny: false,
    email: '',
    meno: '',
    nazov_instancie: '',
    verzia: '0.2.2',
    os: 'macos',
  };
  const relacie = [
    {
      id: 902,
      podpora_id: '314159265',
      zariadenie: 'Účtovníctvo-PC',
      technik: 'Peter Kováč',
      zaciatok: cas(-42 * MIN),
      koniec: null,
      potvrdene_at: cas(-41 * MIN),
      dovod: null,
      vlastna: false,
    },
    {
      id: 901,
      podpora_id: '271828182',
      zariadenie: 'Recepcia',
      technik: null,
      kto: 'Jana Nováková',
      zaciatok: cas(-26 * 60 * MIN),
      koniec: cas(-25 * 60 * MIN + 12 * MIN),
      potvrdene_at: null,
      dovod: 'Klient nepovolil pripojenie',
      vlastna: true,
    },
  ];
  const zariadenia = [
    {
      id: 7,
      podpora_id: '111222333',
      zariadenie: 'Kancelária – MacBook',
      online: true,
      relacia: null,
      rozsah: 'osobny',
      vlastny: true,
      posledne_at: cas(-3 * 24 * 60 * MIN),
      smie_pripojit: true,
    },
    {
      id: 8,
      podpora_id: '444555666',
      zariadenie: 'Sklad',
      online: true,
      relacia: 15,
      relacia_technik: 'Peter Kováč',
      rozsah: 'firma',
      firma: 'Servis Tatry s.r.o.',
      vlastny: false,
      smie_pripojit: true,
    },
  ];
  let otvorene = [];
  let dalsie = 1000;
  const volania = [];
  const posli = (nazov, payload = null) => setTimeout(() => window.__velmor.udalost(nazov, payload), 0);

  const BEZ_AKTUALIZACIE = {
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
  let aktualizacia = BEZ_AKTUALIZACIE;
  const zmenAktualizaciu = (zmena) => {
    aktualizacia = { ...aktualizacia, ...zmena };
    posli('aktualizacia');
  };

  const obsluhy = {
    stav: () => ({ ...stav }),
    prihlas: () => {
      // The login window finishes a moment later.
      setTimeout(() => {
        Object.assign(stav, {
          prihlaseny: true,
          email: 'jana@servis-tatry.sk',
          meno: 'Jana Nováková',
          nazov_instancie: 'Servis Tatry',
        });
        posli('stav');
        posli('prihlasenie_hotove');
      }, 50);
      return null;
    },
    relacie: () => (stav.prihlaseny ? relacie : []),
    zariadenia: () => (stav.prihlaseny ? zariadenia : []),
    otvorene_plochy: () => otvorene,
    zavri_skoncene: ({ skoncene }) => {
      for (const [id] of skoncene) otvorene = otvorene.filter((o) => o !== id);
      return null;
    },
    pripoj: ({ id }) => {
      const cislo = id.replace(/\D/g, '');
      relacie.unshift({
        id: dalsie++,
        podpora_id: cislo,
        zariadenie: 'PC Mária',
        technik: 'Jana Nováková',
        zaciatok: cas(0),
        koniec: null,
        potvrdene_at: null,
        dovod: null,
        vlastna: true,
      });
      otvorene.push(cislo);
      return { zariadenie: 'PC Mária', plati: cas(10 * MIN), signal: true, okno: `plocha-${cislo}` };
    },
    ukonci: () => null,
    dennik_posledne: () =>
      [
        '1736946000 prihlásenie: jana@servis-tatry.sk',
        '1736946060 relácia 123456789 otvorená (PC Mária)',
        '1736946400 okno plochy zavreté: Klient ukončil reláciu',
      ].join('\n'),
    aktualizacia_skontroluj: () => null,
    aktualizacia_stav: () => aktualizacia,
    aktualizacia_teraz: () => zmenAktualizaciu({ faza: 'stahujem', percent: 0 }),
    aktualizacia_odloz: () => zmenAktualizaciu({ ukaz: false, faza: aktualizacia.faza === 'chyba' ? 'ponuka' : aktualizacia.faza }),
    aktualizacia_zavri: () =>
      zmenAktualizaciu({
        ukaz: false,
        aktualizovane_na: '',
        aktualizovane_poznamky: '',
        faza: ['chyba', 'aktualne'].includes(aktualizacia.faza) ? 'nic' : aktualizacia.faza,
      }),
  };

  window.__test = {
    volania,
    // The whole update state is replaced, as after a restart or a check.
    aktualizacia(stav) {
      aktualizacia = BEZ_AKTUALIZACIE;
      zmenAktualizaciu(stav);
    },
    povol(id) {
      const r = relacie.find((x) => x.podpora_id === id);
      r.potvrdene_at = cas(0);
    },
    // The session page closed itself: the core closes the window and tells the page.
    skonci(id, dovod) {
      const r = relacie.find((x) => x.podpora_id === id);
      r.koniec = cas(0);
      r.dovod = dovod;
      otvorene = otvorene.filter((o) => o !== id);
      posli('plocha_zavreta', { id, dovod });
    },
  };

  window.webkit = {
    messageHandlers: {
      velmor: {
        postMessage(sprava) {
          const { id, cmd, args } = JSON.parse(sprava);
          volania.push(cmd);
          setTimeout(() => {
            const obsluha = obsluhy[cmd];
            if (!obsluha) window.__velmor.odpoved(id, false, `Príkaz ${cmd} nepoznám`);
            // Answers travel as JSON text, so the page always gets fresh objects.
            else window.__velmor.odpoved(id, true, JSON.parse(JSON.stringify(obsluha(args) ?? null)));
          }, 5);
        },
      },
    },
  };
}

let dist;
let profil;
let server;
let adresa;
let kontext;
const chybyStranky = [];

before(async () => {
  dist = await mkdtemp(join(tmpdir(), 'velmor-page-'));
  profil = await mkdtemp(join(tmpdir(), 'velmor-chromium-'));
  await mkdir(ARTEFAKTY, { recursive: true });
  await build({ root: WEB, logLevel: 'warn', build: { outDir: dist, emptyOutDir: true } });

  server = createServer(async (req, res) => {
    const cesta = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const subor = join(dist, cesta === '/' ? 'index.html' : cesta);
    try {
      if (!subor.startsWith(dist)) throw new Error('outside');
      const obsah = await readFile(subor);
      res.writeHead(200, { 'content-type': MIME[extname(subor)] ?? 'application/octet-stream' });
      res.end(obsah);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  adresa = `http://127.0.0.1:${server.address().port}/index.html`;

  kontext = await chromium.launchPersistentContext(profil, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 760, height: 720 },
    locale: 'sk-SK',
    timezoneId: 'Europe/Bratislava',
  });
  kontext.setDefaultTimeout(10000);
  await kontext.addInitScript(falosneJadro);
});

after(async () => {
  await kontext?.close();
  await new Promise((ok) => (server ? server.close(ok) : ok()));
  await rm(dist, { recursive: true, force: true });
  await rm(profil, { recursive: true, force: true });
});

async function novaStranka() {
  const page = await kontext.newPage();
  page.on('pageerror', (e) => chybyStranky.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && chybyStranky.push(m.text()));
  await page.goto(adresa);
  return page;
}

const AXE = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');

async function skontrolujPristupnost(page, kde) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: AXE });
  const zavazne = await page.evaluate(async () => {
    const vysledok = await window.axe.run(document, { resultTypes: ['violations'] });
    return vysledok.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  assert.deepEqual(zavazne, [], `accessibility findings (${kde})`);
}

const stavovyRiadok = (page, text) => page.getByRole('status').filter({ hasText: text }).waitFor();

test('a technician signs in, connects, and sees the session end', async () => {
  const page = await novaStranka();
  assert.equal(await page.title(), 'Velmor Zuvevor');
  await page.getByRole('heading', { name: 'Prihlásenie účtom Kalvana' }).waitFor();
  assert.equal(await page.getByLabel('Inštancia Kalvana').inputValue(), 'https://kalvano.example.com');
  await skontrolujPristupnost(page, 'signed out');
  await page.screenshot({ path: join(ARTEFAKTY, 'page-signed-out-760-light.png'), fullPage: true });

  await page.getByRole('button', { name: 'Prihlásiť sa' }).click();
  await stavovyRiadok(page, 'Prihlásenie hotové.');
  await page.getByText('Jana Nováková · Servis Tatry').waitFor();
  await page.getByRole('heading', { name: 'Moje zariadenia' }).waitFor();

  const id = page.getByLabel('ID klienta');
  assert.ok(await id.evaluate((el) => el === document.activeElement), 'the ID field has the focus');
  await id.pressSequentially('1234567890');
  await page.getByLabel('Jednorazový kód').pressSequentially('65a4321');
  assert.equal(await id.inputValue(), '123 456 789');
  assert.equal(await page.getByLabel('Jednorazový kód').inputValue(), '654 321');
  await page.keyboard.press('Enter');
  await stavovyRiadok(page, 'Relácia otvorená — PC Mária. Klient teraz vidí žiadosť o povolenie');
  assert.equal(await page.getByLabel('Jednorazový kód').inputValue(), '');
  const riadok = page.getByRole('listitem').filter({ hasText: '123 456 789' });
  await riadok.getByText('čaká na povolenie').waitFor();

  await page.evaluate(() => window.__test.povol('123456789'));
  await page.getByRole('button', { name: 'Obnoviť' }).click();
  await riadok.getByRole('button', { name: 'Prejsť do okna' }).waitFor();

  await page.evaluate(() => window.__test.skonci('123456789', 'Klient ukončil reláciu'));
  await stavovyRiadok(page, 'Klient ukončil reláciu (ID 123 456 789). Klient ukončil reláciu');
  await riadok.getByText('ukončená').waitFor();
  assert.equal(await riadok.getByRole('button').count(), 0);

  await page.getByRole('button', { name: 'Denník' }).click();
  await page.getByText('okno plochy zavreté').waitFor();

  for (const schema of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: schema });
    for (const sirka of [760, 520]) {
      await page.setViewportSize({ width: sirka, height: 720 });
      await page.screenshot({ path: join(ARTEFAKTY, `page-${sirka}-${schema}.png`), fullPage: true });
    }
    await skontrolujPristupnost(page, `signed in, ${schema}`);
  }

  const vysledok = await page.evaluate(() => window.__test.volania);
  assert.ok(vysledok.includes('zariadenia'));
  assert.deepEqual(chybyStranky, []);
  await page.close();
});

test('index.html alone shows the first display, and the script takes it over in place', async () => {
  const page = await kontext.newPage();
  page.on('pageerror', (e) => chybyStranky.push(String(e)));
  const ziadosti = [];
  page.on('request', (r) => ziadosti.push(new URL(r.url()).pathname));
  // Parsing has ended and no module script has run yet: what shows now came from index.html.
  await page.addInitScript(() => {
    document.addEventListener('readystatechange', () => {
      if (document.readyState !== 'interactive') return;
      const main = document.querySelector('main.t');
      window.__predSkriptom = {
        main,
        text: main?.innerText ?? '',
        znak: !!main?.querySelector('.hl .znak .znak-kruh'),
        most: typeof window.__velmor,
        farbaZnaku: main ? getComputedStyle(main.querySelector('.znak')).backgroundColor : '',
      };
    });
  });
  await page.goto(adresa);
  await page.getByRole('heading', { name: 'Prihlásenie účtom Kalvana' }).waitFor();
  const pred = await page.evaluate(() => {
    const { main, ...zvysok } = window.__predSkriptom;
    const vsetky = document.querySelectorAll('main.t');
    return { ...zvysok, tenIsty: !!main && vsetky.length === 1 && vsetky[0] === main };
  });
  assert.equal(pred.most, 'undefined', 'the page script had not run yet');
  assert.ok(pred.znak, 'the header mark');
  assert.equal(pred.farbaZnaku, 'rgb(28, 44, 82)', 'the styles are there before the script');
  for (const text of ['Velmor Zuvevor', 'Vzdialená podpora kódom — strana technika', 'Velmor Zuvevor 0.2.2 · Dalmero', 'Denník'])
    assert.ok(pred.text.includes(text), `before the script: ${text}`);
  assert.ok(!pred.text.includes('Prihlásenie účtom Kalvana'), 'the sign-in card waits for stav');
  assert.ok(pred.tenIsty, 'hydration keeps the elements of index.html');
  assert.deepEqual(ziadosti, ['/index.html']);
  assert.deepEqual(chybyStranky, []);
  await page.close();
});

test('narrow windows stack the connect fields', async () => {
  const page = await novaStranka();
  await page.getByRole('button', { name: 'Prihlásiť sa' }).click();
  await page.getByLabel('ID klienta').waitFor();
  const stlpce = async (sirka) => {
    await page.setViewportSize({ width: sirka, height: 720 });
    return page.locator('.polia').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
  };
  assert.deepEqual([await stlpce(760), await stlpce(521), await stlpce(520)], [2, 2, 1]);
  await page.close();
});

// The update dialog over the signed-in page, view by view.
const POZNAMKY = [
  '- Pripojenie k počítaču klienta je rýchlejšie aj cez pomalé siete',
  '- Opravené: okno plochy sa po uspatí počítača zavrelo',
  '• Denník ukladá aj dôvod ukončenia relácie',
  'Ďakujeme za hlásenia chýb.',
].join('\n');
const VERZIA = { verzia: '0.3.0', datum: '2026-12-01T09:00:00Z' };
const POHLADY = [
  ['offer-important', { ...VERZIA, faza: 'ponuka', ukaz: true, dolezita: true, kanal: 'test', poznamky: POZNAMKY }, 'Nová verzia 0.3.0'],
  ['offer', { ...VERZIA, faza: 'ponuka', ukaz: true, poznamky: '- Menšie opravy' }, 'Nová verzia 0.3.0'],
  ['progress', { ...VERZIA, faza: 'stahujem', percent: 42 }, 'Sťahujem verziu 0.3.0…'],
  ['installing', { ...VERZIA, faza: 'instalujem', percent: 100 }, 'Inštalujem verziu 0.3.0…'],
  ['waiting', { ...VERZIA, faza: 'caka_na_koniec', relacia: true }, 'Verzia 0.3.0 je pripravená'],
  ['updated', { aktualizovane_na: '0.3.0', aktualizovane_poznamky: POZNAMKY }, 'Aktualizované na 0.3.0'],
  ['up-to-date', { faza: 'aktualne' }, 'Máte najnovšiu verziu'],
  ['checking', { faza: 'kontrolujem' }, 'Hľadám aktualizácie…'],
  [
    'error',
    {
      ...VERZIA,
      faza: 'chyba',
      ukaz: true,
      chyba: 'Aktualizáciu sa nepodarilo stiahnuť alebo overiť (HTTP 503). Skúste to neskôr.',
    },
    'Nová verzia 0.3.0',
  ],
];

async function prihlasenaStranka() {
  const page = await novaStranka();
  await page.getByRole('button', { name: 'Prihlásiť sa' }).click();
  await page.getByRole('heading', { name: 'Moje zariadenia' }).waitFor();
  return page;
}

const nastavAktualizaciu = (page, stav) => page.evaluate((s) => window.__test.aktualizacia(s), stav);
const aktivny = (page) => page.evaluate(() => document.activeElement?.textContent ?? null);

test('every view of the update dialog, light and dark, wide and narrow', async () => {
  const page = await prihlasenaStranka();
  for (const [meno, stav, nadpis] of POHLADY) {
    await nastavAktualizaciu(page, stav);
    await page.getByRole('dialog', { name: nadpis }).waitFor();
    for (const schema of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: schema });
      await page.setViewportSize({ width: 760, height: 720 });
      await skontrolujPristupnost(page, `${meno}, ${schema}`);
      for (const [sirka, vyska] of [
        [760, 720],
        [560, 520],
      ]) {
        await page.setViewportSize({ width: sirka, height: vyska });
        await page.screenshot({ path: join(ARTEFAKTY, `aktualizacia-${meno}-${sirka}x${vyska}-${schema}.png`), animations: 'disabled' });
      }
    }
  }
  assert.deepEqual(chybyStranky, []);
  await page.close();
});

test('the update dialog in English', async () => {
  const page = await kontext.newPage();
  page.on('pageerror', (e) => chybyStranky.push(String(e)));
  await page.addInitScript(() => Object.defineProperty(Navigator.prototype, 'language', { get: () => 'en-US' }));
  await page.goto(adresa);
  await page.getByRole('heading', { name: 'Prihlásenie účtom Kalvana' }).waitFor();
  for (const [meno, nadpis] of [
    ['offer-important', 'New version 0.3.0'],
    ['updated', 'Updated to 0.3.0'],
  ]) {
    await nastavAktualizaciu(page, POHLADY.find(([m]) => m === meno)[1]);
    const dialog = page.getByRole('dialog', { name: nadpis });
    await dialog.waitFor();
    assert.equal(await dialog.getAttribute('lang'), 'en');
    await skontrolujPristupnost(page, `${meno}, English`);
    for (const [sirka, vyska] of [
      [760, 720],
      [560, 520],
    ]) {
      await page.setViewportSize({ width: sirka, height: vyska });
      await page.screenshot({ path: join(ARTEFAKTY, `aktualizacia-${meno}-en-${sirka}x${vyska}.png`), animations: 'disabled' });
    }
  }
  assert.deepEqual(chybyStranky, []);
  await page.close();
});

test('the update dialog keeps the keyboard inside and the page behind out of reach', async () => {
  const page = await novaStranka();
  const pole = page.getByLabel('Inštancia Kalvana');
  await pole.focus();
  await nastavAktualizaciu(page, POHLADY.find(([m]) => m === 'error')[1]);
  const dialog = page.getByRole('dialog', { name: 'Nová verzia 0.3.0' });
  await dialog.waitFor();
  assert.equal(await dialog.getAttribute('lang'), 'sk');
  assert.equal(await aktivny(page), 'Aktualizovať teraz');

  const poradie = [];
  for (const klaves of ['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(klaves);
    poradie.push(await aktivny(page));
  }
  assert.deepEqual(poradie, [
    'Neskôr',
    'Pripomenúť zajtra',
    'Skontrolovať znova',
    'Aktualizovať teraz',
    'Skontrolovať znova',
    'Pripomenúť zajtra',
  ]);

  // Escape is no way out, the pointer does not reach the page, and nothing behind takes focus.
  await page.keyboard.press('Escape');
  const dennik = page.locator('.pata .odkaz').last();
  const box = await dennik.boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.getAttribute('role'), [x, y]), 'dialog');
  await page.mouse.click(x, y);
  const tlacidlo = page.locator('.karta .tl--hlavne');
  assert.equal(await tlacidlo.evaluate((el) => (el.focus(), document.activeElement === el)), false);
  assert.ok(await dialog.isVisible());
  const volania = await page.evaluate(() => window.__test.volania);
  assert.ok(!volania.includes('dennik_posledne') && !volania.includes('prihlas'));

  // Accepting: the progress view has no buttons, so its heading holds the focus.
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await aktivny(page), 'Aktualizovať teraz');
  await page.keyboard.press('Enter');
  await page.getByRole('dialog', { name: 'Sťahujem verziu 0.3.0…' }).waitFor();
  assert.equal(await aktivny(page), 'Sťahujem verziu 0.3.0…');
  await page.keyboard.press('Tab');
  assert.equal(await aktivny(page), 'Sťahujem verziu 0.3.0…');

  // The restart brings the notice; OK closes it and the focus is back in the field.
  await nastavAktualizaciu(page, { aktualizovane_na: '0.3.0' });
  await page.getByRole('dialog', { name: 'Aktualizované na 0.3.0' }).waitFor();
  assert.equal(await aktivny(page), 'OK');
  await page.keyboard.press('Enter');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.ok(await pole.evaluate((el) => el === document.activeElement));
  assert.equal(await pole.evaluate((el) => el.closest('[inert]')), null);
  assert.deepEqual(chybyStranky, []);
  await page.close();
});
