/*
 * Renders the local instance's HTML pages from raw-string templates. Each public function escapes
 * its values with html_escape and passes them to fill, which replaces {{name}} placeholders in a
 * single pass; the shared stylesheet goes in through {{style}} without escaping. The consent page
 * posts a hidden ziadost field and a volba choice to /mobil/prihlasenie/povolit. The session page
 * polls its own path plus /stav every second and posts /ukoncit. The demo page polls
 * /__test/relacie every 2 s and posts to /__test/potvrd and /__test/ukonci.
 */
#include "pages.hpp"

#include <initializer_list>
#include <utility>

namespace kalvano_dev {

namespace {

using Fills = std::initializer_list<std::pair<std::string_view, std::string>>;

// Replaces every "{{name}}" of the template in one pass, so that inserted text is never scanned
// again; the values are escaped by the caller.
std::string fill(std::string_view tmpl, Fills fills) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto open = tmpl.find("{{", pos);
    // With no "{{" left, close is also npos. An unclosed "{{" likewise ends the loop, and
    // everything from pos onward is copied unchanged after the loop.
    const auto close = open == std::string_view::npos ? open : tmpl.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    // Copies the literal text between the previous placeholder and this one.
    out += tmpl.substr(pos, open - pos);
    const auto name = tmpl.substr(open + 2, close - open - 2);
    bool found = false;
    // A linear search over the fills; if a name appears twice, the first entry wins.
    for (const auto& [key, value] : fills) {
      if (key == name) {
        out += value;
        found = true;
        break;
      }
    }
    // An unknown name is kept literally, braces included. For example, fill("a{{x}}b{{y}}", {{"x",
    // "{{y}}"}}) gives "a{{y}}b{{y}}": the inserted "{{y}}" is never scanned, and the unknown y
    // stays as it is.
    if (!found) out += tmpl.substr(open, close + 2 - open);
    // Scanning resumes after the closing braces, which is why inserted values are never expanded
    // again.
    pos = close + 2;
  }
  out += tmpl.substr(pos);
  return out;
}

// Groups only values exactly 9 bytes long, e.g. "123456789" becomes "123 456 789". Other lengths
// come back unchanged, and digits are not checked.
std::string grouped_id(const std::string& id) {
  if (id.size() != 9) return id;
  return id.substr(0, 3) + " " + id.substr(3, 3) + " " + id.substr(6);
}

// Takes the first character of each word, splitting only on spaces, so runs of spaces add nothing;
// e.g. "Ab  Čd" gives "AČ". A name with no spaces gives one letter, and an empty name gives an
// empty string.
std::string initials(std::string_view name) {
  std::string out;
  bool start = true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == ' ') {
      start = true;
    } else if (start) {
      // Keep the whole UTF-8 sequence of the first letter.
      std::size_t n = 1;
      while (i + n < name.size() && (static_cast<unsigned char>(name[i + n]) & 0xC0) == 0x80) ++n;
      // n counts the lead byte plus any following UTF-8 continuation bytes (10xxxxxx), so a
      // two-byte letter such as "Č" is copied whole rather than cut in half.
      out += name.substr(i, n);
      start = false;
    }
  }
  return out;
}

// Shared CSS that each template receives through {{style}}. It defines the classes the templates
// rely on: znacka, logo, tlacidlo, hlavne, vedlajsie, karta and poznamka.
constexpr std::string_view kBaseStyle = R"CSS(
*{box-sizing:border-box}
body{margin:0;font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",sans-serif;color:#1d2433;background:#eef1f6}
.znacka{display:flex;align-items:center;gap:10px;font-weight:700;font-size:18px;color:#1d2433}
.logo{width:34px;height:34px;border-radius:9px;background:linear-gradient(135deg,#2f6df6,#7b4dff);color:#fff;display:grid;place-items:center;font-weight:800}
.tlacidlo{font:inherit;font-weight:600;border-radius:10px;padding:11px 18px;border:1px solid transparent;cursor:pointer}
.hlavne{background:#2f6df6;color:#fff}
.hlavne:hover{background:#245bd6}
.vedlajsie{background:#fff;color:#1d2433;border-color:#cfd6e3}
.vedlajsie:hover{background:#f4f6fa}
.karta{background:#fff;border-radius:16px;box-shadow:0 10px 30px rgba(20,30,60,.10);padding:28px}
.poznamka{color:#6b7487;font-size:13px}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;padding:7px 10px;border-bottom:1px solid #e6e9f0;font-size:14px}
th{color:#6b7487;font-weight:600}
code{background:#f1f3f8;border-radius:6px;padding:1px 6px}
)CSS";

// Placeholders here are style, zariadenie, instancia, inicialy, meno, email and ziadost. The two
// submit buttons send volba as "zamietnut" or "povolit", and the allow button has autofocus, so
// pressing Enter allows.
constexpr std::string_view kSigninPage = R"HTML(<!doctype html>
<html lang="sk"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Prihlásenie – Kalvano</title>
<style>{{style}}
body{min-height:100vh;display:flex;align-items:center;justify-content:center;padding:24px}
.karta{width:100%;max-width:430px}
h1{font-size:22px;margin:22px 0 6px}
.uvod{margin:0 0 20px;color:#414a5c}
.pouzivatel{display:flex;align-items:center;gap:12px;padding:12px 14px;border:1px solid #e3e7ef;border-radius:12px;background:#f8f9fc}
.avatar{width:42px;height:42px;border-radius:50%;background:#ffd9a8;color:#8a4b00;display:grid;place-items:center;font-weight:700}
.pouzivatel small{display:block;color:#6b7487}
ul{padding-left:20px;margin:18px 0 22px;color:#414a5c}
li{margin:4px 0}
.tlacidla{display:flex;gap:10px}
.tlacidla .tlacidlo{flex:1}
.poznamka{margin-top:18px;text-align:center}
</style></head>
<body><main class="karta">
<div class="znacka"><span class="logo">K</span>Kalvano</div>
<h1>Prihlásenie do aplikácie technika</h1>
<p class="uvod">Aplikácia <b>{{zariadenie}}</b> žiada o prístup k tvojmu účtu na inštancii {{instancia}}.</p>
<div class="pouzivatel"><span class="avatar">{{inicialy}}</span>
<div><b>{{meno}}</b><small>{{email}}</small></div></div>
<ul><li>pripájať sa ku klientom podľa ID a jednorazového kódu,</li>
<li>zobrazovať a ukončovať tvoje relácie podpory,</li>
<li>používať zariadenia s trvalým prístupom.</li></ul>
<form method="post" action="/mobil/prihlasenie/povolit">
<input type="hidden" name="ziadost" value="{{ziadost}}">
<div class="tlacidla">
<button class="tlacidlo vedlajsie" type="submit" name="volba" value="zamietnut" id="zamietnut">Zamietnuť</button>
<button class="tlacidlo hlavne" type="submit" name="volba" value="povolit" id="povolit" autofocus>Povoliť</button>
</div></form>
<p class="poznamka">Lokálna inštancia na vývoj: heslo sa nezadáva, prihlási sa ukážková používateľka.</p>
</main></body></html>
)HTML";

// {{nadpis}} fills both the document title and the heading, because fill replaces every
// occurrence.
constexpr std::string_view kMessagePage = R"HTML(<!doctype html>
<html lang="sk"><head><meta charset="utf-8"><title>{{nadpis}} – Kalvano</title>
<style>{{style}}
body{min-height:100vh;display:flex;align-items:center;justify-content:center;padding:24px}
.karta{max-width:430px}h1{font-size:20px;margin:20px 0 8px}
</style></head>
<body><main class="karta"><div class="znacka"><span class="logo">K</span>Kalvano</div>
<h1>{{nadpis}}</h1><p>{{text}}</p></main></body></html>
)HTML";

// The script takes the page token from the query parameter t and strips trailing slashes from the
// path to get base. It polls base/stav each second: a 404 ends the page with a not-found text,
// bezi false ends it with dovod, and anything else shows potvrdene. Network errors and non-OK
// replies are ignored, so polling carries on. skonci runs only once, stops polling and closes the
// window after 300 ms; once polling stops, the server's page_gone_after rule applies.
constexpr std::string_view kSessionPage = R"HTML(<!doctype html>
<html lang="sk"><head><meta charset="utf-8">
<title>Relácia · ID {{id}}</title>
<style>{{style}}
html,body{height:100%}
body{display:flex;flex-direction:column;background:#161b26;color:#e7ebf3;overflow:hidden}
.lista{display:flex;align-items:center;gap:14px;padding:10px 16px;background:#1f2636;border-bottom:1px solid #2c3549}
.lista .znacka{color:#e7ebf3;font-size:15px}.lista .logo{width:26px;height:26px;border-radius:7px;font-size:13px}
.kto{display:flex;flex-direction:column;line-height:1.25}.kto small{color:#9aa5bd}
.odznak{font-size:12px;font-weight:600;padding:4px 10px;border-radius:999px;background:#2c3549;color:#c9d2e4}
.odznak.ok{background:#17402c;color:#7ee2a8}.odznak.caka{background:#4a3a12;color:#ffd27a}.odznak.app{background:#23335e;color:#9dbbff}
.medzera{flex:1}
.ukoncit{background:#d93a3a;color:#fff}.ukoncit:hover{background:#bf2f2f}
.plocha{flex:1;display:flex;align-items:center;justify-content:center;padding:18px;min-height:0}
.obrazovka{position:relative;height:100%;max-width:100%;aspect-ratio:16/10;border-radius:8px;overflow:hidden;box-shadow:0 12px 40px rgba(0,0,0,.5);
 background:radial-gradient(circle at 75% 30%,#5fa8ff 0,#2c6fd1 35%,#1b3f86 70%,#15295a 100%)}
.ikony{position:absolute;left:2.5%;top:4%;display:flex;flex-direction:column;gap:22px}
.ikona{width:64px;text-align:center;font-size:11px;color:#fff;text-shadow:0 1px 2px #0008}
.ikona i{display:block;width:40px;height:34px;margin:0 auto 4px;border-radius:6px;background:#ffd666;box-shadow:inset 0 -8px 0 #f2b632}
.ikona.kos i{background:#dfe6f2;box-shadow:inset 0 -8px 0 #b7c2d6;width:30px}
.ikona.tab i{background:#3fb66f;box-shadow:inset 0 -8px 0 #2c8d53;width:32px}
.okno{position:absolute;left:18%;top:9%;width:62%;height:66%;background:#fff;border-radius:8px;box-shadow:0 14px 40px #0007;color:#1d2433;display:flex;flex-direction:column}
.okno .titul{height:32px;display:flex;align-items:center;gap:7px;padding:0 12px;background:#f0f2f6;border-radius:8px 8px 0 0;font-size:12px;color:#4b5468;border-bottom:1px solid #dde2ea}
.okno .titul b{width:11px;height:11px;border-radius:50%;background:#ff5f57}.okno .titul b+b{background:#febc2e}.okno .titul b+b+b{background:#28c840;margin-right:8px}
.tabulka{flex:1;margin:10px;border:1px solid #d7dce5;background-color:#fff;
 background-image:linear-gradient(#e5e9f0 1px,transparent 1px),linear-gradient(90deg,#e5e9f0 1px,transparent 1px);background-size:100% 24px,90px 100%}
.tabulka div{height:24px;margin-left:90px;width:48%;background:linear-gradient(90deg,#dbe7ff 0 40%,transparent 40% 55%,#d9f2e3 55% 80%,transparent 80%);opacity:.9}
.tabulka div:first-child{background:#cfd8ea}
.okno2{position:absolute;right:4%;top:52%;width:26%;height:30%;background:#fdfdfd;border-radius:8px;box-shadow:0 10px 30px #0006;color:#333;padding:10px;font-size:11px}
.okno2 p{height:8px;background:#e3e7ee;border-radius:4px;margin:8px 0}.okno2 p:nth-child(3){width:70%}
.panel{position:absolute;left:0;right:0;bottom:0;height:7%;min-height:30px;background:#0d1322cc;display:flex;align-items:center;gap:10px;padding:0 14px;color:#fff;font-size:12px}
.panel .start{width:22px;height:22px;border-radius:5px;background:linear-gradient(135deg,#6ee7ff,#2f6df6)}
.panel .app{width:22px;height:22px;border-radius:5px;background:#ffffff30}
.panel .hodiny{margin-left:auto}
.cakanie{position:absolute;inset:0;background:#0b1020b8;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:14px;font-size:16px}
.koliesko{width:34px;height:34px;border:4px solid #ffffff40;border-top-color:#fff;border-radius:50%;animation:toc 1s linear infinite}
@keyframes toc{to{transform:rotate(360deg)}}
#koniecOkno{position:fixed;inset:0;background:#0b1020cc;display:flex;align-items:center;justify-content:center}
#koniecOkno[hidden]{display:none}
#koniecOkno .karta{color:#1d2433;text-align:center;min-width:340px}
#koniecOkno h2{margin:0 0 6px;font-size:20px}
#koniecDovod{display:block;font-size:16px;margin-bottom:10px}
</style></head>
<body>
<header class="lista">
<div class="znacka"><span class="logo">K</span>Vzdialená plocha</div>
<div class="kto"><b>ID {{id}} · {{zariadenie}}</b><small>Technik: {{technik}}</small></div>
<span class="odznak caka" id="stav">Čaká sa na povolenie klienta…</span>
<span class="odznak" id="kde">v prehliadači</span>
<span class="medzera"></span>
<button class="tlacidlo ukoncit" id="ukoncit" type="button">Ukončiť reláciu</button>
</header>
<main class="plocha"><div class="obrazovka" id="obrazovka">
<div class="ikony"><div class="ikona"><i></i>Dokumenty</div><div class="ikona tab"><i></i>Fakturácia</div><div class="ikona kos"><i></i>Kôš</div></div>
<div class="okno"><div class="titul"><b></b><b></b><b></b>Fakturácia 2024 – Tabuľka</div>
<div class="tabulka"><div></div><div></div><div></div><div></div><div></div><div></div><div></div></div></div>
<div class="okno2"><b>Poznámky</b><p></p><p></p><p></p></div>
<div class="panel"><span class="start"></span><span class="app"></span><span class="app"></span><span class="app"></span><span class="hodiny" id="hodiny"></span></div>
<div class="cakanie" id="cakanie"><div class="koliesko"></div>Klient musí pripojenie povoliť na svojom počítači.</div>
</div></main>
<div id="koniecOkno" hidden><div class="karta"><h2>Relácia skončila</h2><span id="koniecDovod"></span>
<span class="poznamka">Okno sa zatvorí.</span></div></div>
<script>
(function () {
  var t = new URLSearchParams(location.search).get('t') || '';
  var base = location.pathname.replace(/\/+$/, '');
  var kde = document.getElementById('kde');
  if (window.__ornivoTechnik === true) { kde.textContent = 'v appke technika'; kde.className = 'odznak app'; }
  var koniec = false;
  var timer = null;
  function skonci(dovod) {
    if (koniec) return;
    koniec = true;
    clearInterval(timer);
    document.getElementById('koniecDovod').textContent = dovod || 'Relácia skončila';
    document.getElementById('koniecOkno').hidden = false;
    // The session page ends itself; inside the technician's app this closes the window.
    setTimeout(function () { window.close(); }, 300);
  }
  function ukaz(potvrdene) {
    var s = document.getElementById('stav');
    s.textContent = potvrdene ? 'Pripojené' : 'Čaká sa na povolenie klienta…';
    s.className = potvrdene ? 'odznak ok' : 'odznak caka';
    document.getElementById('cakanie').hidden = potvrdene;
    document.getElementById('cakanie').style.display = potvrdene ? 'none' : '';
  }
  function stav() {
    fetch(base + '/stav?t=' + encodeURIComponent(t), { cache: 'no-store' })
      .then(function (r) {
        if (r.status === 404) { skonci('Relácia sa nenašla'); return null; }
        return r.ok ? r.json() : null;
      })
      .then(function (s) {
        if (!s || koniec) return;
        if (!s.bezi) skonci(s.dovod); else ukaz(s.potvrdene);
      })
      .catch(function () {});
  }
  document.getElementById('ukoncit').addEventListener('click', function () {
    fetch(base + '/ukoncit?t=' + encodeURIComponent(t), { method: 'POST' })
      .then(function (r) { return r.json(); })
      .then(function (s) { skonci(s.dovod || 'Ukončené technikom'); })
      .catch(function () {});
  });
  function hodiny() {
    var d = new Date();
    document.getElementById('hodiny').textContent =
      String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
  }
  hodiny();
  setInterval(hodiny, 10000);
  timer = setInterval(stav, 1000);
  stav();
})();
</script>
</body></html>
)HTML";

// A static list of the demo client IDs and codes; the only placeholder filled is style.
constexpr std::string_view kHomePage = R"HTML(<!doctype html>
<html lang="sk"><head><meta charset="utf-8"><title>Kalvano (lokálna inštancia)</title>
<style>{{style}}
main{max-width:760px;margin:40px auto;padding:0 20px}h1{font-size:24px}.karta{margin-top:18px}
</style></head>
<body><main>
<div class="znacka"><span class="logo">K</span>Kalvano (lokálna inštancia)</div>
<div class="karta">
<h2>Ukážkoví klienti</h2>
<p>V aplikácii technika sa prihlás s adresou tejto inštancie a pripoj sa ku klientovi:</p>
<table><tr><th>ID</th><th>Kód</th><th>Zariadenie</th></tr>
<tr><td><code>123 456 789</code></td><td><code>123 456</code></td><td>Kancelária – PC Marta</td></tr>
<tr><td><code>987 654 321</code></td><td><code>654 321</code></td><td>Notebook – Ján Kováč</td></tr>
<tr><td>ktorékoľvek iné ID</td><td><code>000 000</code></td><td>Počítač klienta</td></tr></table>
<p class="poznamka">Klient povolí pripojenie sám po chvíli. Ukončiť reláciu za klienta môžeš na stránke <a href="/__demo">klient</a>.</p>
</div></main></body></html>
)HTML";

// Every 2 s the script reloads /__test/relacie and shows only entries without koniec. "Klient
// povolí" appears only while potvrdene_at is missing. Each button posts JSON {id} or {id, dovod}
// and then reloads. Cells are filled with textContent, so session values are never parsed as HTML.
constexpr std::string_view kDemoPage = R"HTML(<!doctype html>
<html lang="sk"><head><meta charset="utf-8"><title>Klient – Kalvano (lokálna inštancia)</title>
<style>{{style}}
main{max-width:1040px;margin:40px auto;padding:0 20px}.karta{margin-top:18px}
td{white-space:nowrap}
td .tlacidlo{padding:6px 12px;font-size:13px;margin-right:6px}
.prazdne{color:#6b7487}
</style></head>
<body><main>
<div class="znacka"><span class="logo">K</span>Strana klienta</div>
<div class="karta">
<h2>Bežiace relácie</h2>
<table><thead><tr><th>ID</th><th>Zariadenie</th><th>Technik</th><th>Začiatok (UTC)</th><th>Povolené</th><th></th></tr></thead>
<tbody id="riadky"><tr><td colspan="6" class="prazdne">Načítava sa…</td></tr></tbody></table>
</div></main>
<script>
(function () {
  function bunka(tr, text) { var td = document.createElement('td'); td.textContent = text; tr.appendChild(td); return td; }
  function tlacidlo(td, text, cesta, telo) {
    var b = document.createElement('button');
    b.className = 'tlacidlo vedlajsie'; b.textContent = text;
    b.onclick = function () {
      fetch(cesta, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(telo) }).then(nacitaj);
    };
    td.appendChild(b);
  }
  function nacitaj() {
    fetch('/__test/relacie', { cache: 'no-store' }).then(function (r) { return r.json(); }).then(function (zoznam) {
      var telo = document.getElementById('riadky');
      telo.textContent = '';
      zoznam.filter(function (s) { return !s.koniec; }).forEach(function (s) {
        var tr = document.createElement('tr');
        bunka(tr, s.podpora_id.replace(/(\d{3})(\d{3})(\d{3})/, '$1 $2 $3'));
        bunka(tr, s.zariadenie || '');
        bunka(tr, s.technik || s.kto || '');
        bunka(tr, s.zaciatok);
        bunka(tr, s.potvrdene_at ? 'áno' : 'nie');
        var td = bunka(tr, '');
        if (!s.potvrdene_at) tlacidlo(td, 'Klient povolí', '/__test/potvrd', { id: s.podpora_id });
        tlacidlo(td, 'Klient ukončí', '/__test/ukonci', { id: s.podpora_id, dovod: 'Klient ukončil reláciu' });
        telo.appendChild(tr);
      });
      if (!telo.children.length) telo.innerHTML = '<tr><td colspan="6" class="prazdne">Žiadna relácia nebeží.</td></tr>';
    }).catch(function () {});
  }
  nacitaj();
  setInterval(nacitaj, 2000);
})();
</script>
</body></html>
)HTML";

}  // namespace

// Replaces the five characters & < > " and ', and copies every other byte, including UTF-8
// sequences, unchanged. The result can sit in element text or in a single- or double-quoted
// attribute without ending it. For example, a<b & "c" becomes a&lt;b &amp; &quot;c&quot;.
std::string html_escape(std::string_view text) {
  std::string out;
  // Only a lower bound, since each escape makes the output longer than the input.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string signin_page(const Consent& c) {
  // An empty device name falls back to a generic label, so the sentence on the page never has an
  // empty bold part.
  const std::string zariadenie = c.zariadenie.empty() ? "aplikácia technika" : c.zariadenie;
  return fill(kSigninPage, {{"style", std::string(kBaseStyle)},
                            {"zariadenie", html_escape(zariadenie)},
                            {"instancia", html_escape(kInstanceName)},
                            {"inicialy", html_escape(initials(c.user.meno))},
                            {"meno", html_escape(c.user.meno)},
                            {"email", html_escape(c.user.email)},
                            {"ziadost", html_escape(c.ziadost)}});
}

// Both arguments are escaped, so callers pass plain text, never markup.
std::string message_page(std::string_view title, std::string_view text) {
  return fill(kMessagePage, {{"style", std::string(kBaseStyle)},
                             {"nadpis", html_escape(title)},
                             {"text", html_escape(text)}});
}

std::string session_page(const PageInfo& info) {
  return fill(kSessionPage, {{"style", std::string(kBaseStyle)},
                             {"id", html_escape(grouped_id(info.podpora_id))},
                             {"zariadenie", html_escape(info.zariadenie)},
                             {"technik", html_escape(info.technik)}});
}

// Rebuilds the full page on every call; only the stylesheet is inserted.
std::string home_page() {
  return fill(kHomePage, {{"style", std::string(kBaseStyle)}});
}

// Like home_page, only style is filled; all session data reaches the page later through the
// script's polling.
std::string demo_page() {
  return fill(kDemoPage, {{"style", std::string(kBaseStyle)}});
}

}  // namespace kalvano_dev
