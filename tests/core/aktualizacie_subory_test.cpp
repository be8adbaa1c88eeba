// The update unit's files, environment switches, feed choice and status command.
#include <gtest/gtest.h>

#include "build_config.hpp"
#include "lib/prikazy.hpp"
#include "support/aktualizacie_fixture.hpp"

using aktualizacie::Hotova;
using aktualizacie::Ulozene;
using testing_support::AktualizacieTest;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// Runs one command through vz::vybav and returns its JSON, prefixed with "CHYBA " when the
// callback reports failure. The placeholder remains if the callback never runs, and a false return
// from vybav fails the test.
std::string prikaz(vz::Aplikacia& app, const std::string& meno, const std::string& args = "{}") {
  std::string odpoved = "<bez odpovede>";
  EXPECT_TRUE(vz::vybav(app, meno, args, [&](bool ok, std::string j) {
    odpoved = (ok ? "" : "CHYBA ") + j;
  }));
  return odpoved;
}

}  // namespace

// The stored preferences are accepted as an object holding any subset of the four keys plus
// unknown keys, or as an array of up to four values in the same order. Any other shape, type,
// duplicate key, byte order mark, invalid UTF-8 or trailing text gives the default record.
TEST_F(AktualizacieTest, PreferencesAreReadWholeOrNotAtAll) {
  // The fields in file order are kanal, odlozena_verzia, odlozene_do and upozornene_na; only kanal
  // may be null, and a null kanal reads back as nullopt.
  const Ulozene vsetko{"test", "0.3.0", 1'800'000'123, "0.2.9"};
  struct Pripad {
    const char* text;  // nullptr: no file
    Ulozene ocakavane;
  } pripady[] = {
      {nullptr, {}},
      {R"({"kanal":"test","odlozena_verzia":"0.3.0","odlozene_do":1800000123,"upozornene_na":"0.2.9"})",
       vsetko},
      {R"(["test","0.3.0",1800000123,"0.2.9"])", vsetko},
      {R"({"kanal":"test"})", {"test", "", 0, ""}},
      {R"(["test","0.3.0"])", {"test", "0.3.0", 0, ""}},
      {R"([])", {}},
      {R"({"kanal":null,"odlozene_do":-5,"iny":[1,{"a":2}]})", {std::nullopt, "", -5, ""}},
      {R"([null,"1.0",9223372036854775807])", {std::nullopt, "1.0", INT64_MAX, ""}},
      // A fifth value, a wrong type anywhere, a key given twice: the whole record is the default.
      {R"(["test","0.3.0",1,"x","navyse"])", {}},
      {R"({"kanal":"test","odlozene_do":"1800000123"})", {}},
      {R"({"kanal":"test","odlozene_do":1.5})", {}},
      {R"({"kanal":"test","odlozene_do":9223372036854775808})", {}},
      {R"({"kanal":1})", {}},
      {R"({"kanal":"test","odlozena_verzia":null})", {}},
      {R"(["test",3])", {}},
      {R"({"kanal":"test","kanal":"test"})", {}},
      {R"({"kanal":"test","odlozena_verzia":"1","odlozena_verzia":"1"})", {}},
      // Not an object or an array, or not JSON at all.
      {R"("test")", {}},
      {"42", {}},
      {"", {}},
      {"{\"kanal\":\"test\"", {}},
      {"\xEF\xBB\xBF{\"kanal\":\"test\"}", {}},
      {"{\"kanal\":\"te\xFFst\"}", {}},
      {R"({"kanal":"test"} {})", {}},
  };
  // Each case starts with the file removed so no earlier text leaks in, and the streamed text
  // names the failing case.
  for (const auto& p : pripady) {
    std::filesystem::remove(subor("aktualizacie.json"));
    if (p.text) write_file(subor("aktualizacie.json"), p.text);
    EXPECT_EQ(aktualizacie::ulozene(), p.ocakavane) << (p.text ? p.text : "<no file>");
  }

  // A folder or an oversized file in its place reads as the default too.
  std::filesystem::remove(subor("aktualizacie.json"));
  // A directory at the file's path must read as the default rather than throw.
  std::filesystem::create_directory(subor("aktualizacie.json"));
  EXPECT_EQ(aktualizacie::ulozene(), Ulozene{});
  std::filesystem::remove(subor("aktualizacie.json"));
  // A 100,000-byte value is past the size the reader accepts, so the whole record falls back to
  // the default.
  write_file(subor("aktualizacie.json"),
             R"({"kanal":"test","upozornene_na":")" + std::string(100'000, 'x') + "\"}");
  EXPECT_EQ(aktualizacie::ulozene(), Ulozene{});
  std::filesystem::remove(subor("aktualizacie.json"));
  // Nesting 10,000 arrays deep is rejected the same way.
  write_file(subor("aktualizacie.json"), std::string(10'000, '[') + std::string(10'000, ']'));
  EXPECT_EQ(aktualizacie::ulozene(), Ulozene{});
}

// The writer emits all four keys in fixed order with a two-space indent and no trailing newline.
// Quotes and newlines are escaped and non-ASCII text stays UTF-8, and each written record must
// read back equal.
TEST_F(AktualizacieTest, PreferencesAreWrittenExactly) {
  struct Pripad {
    Ulozene u;
    const char* text;
  } pripady[] = {
      {{}, "{\n  \"kanal\": null,\n  \"odlozena_verzia\": \"\",\n  \"odlozene_do\": 0,\n"
           "  \"upozornene_na\": \"\"\n}"},
      {{"test", "0.3.0", -1, "0.2.9"},
       "{\n  \"kanal\": \"test\",\n  \"odlozena_verzia\": \"0.3.0\",\n  \"odlozene_do\": -1,\n"
       "  \"upozornene_na\": \"0.2.9\"\n}"},
      {{"stabilný \"x\"", "1.0\n", INT64_MAX, ""},
       "{\n  \"kanal\": \"stabilný \\\"x\\\"\",\n  \"odlozena_verzia\": \"1.0\\n\",\n"
       "  \"odlozene_do\": 9223372036854775807,\n  \"upozornene_na\": \"\"\n}"},
  };
  for (const auto& p : pripady) {
    aktualizacie::uloz(p.u);
    EXPECT_EQ(read_file(subor("aktualizacie.json")), p.text);
    EXPECT_EQ(aktualizacie::ulozene(), p.u);
  }

  // The folder is made when missing.
  std::filesystem::remove_all(t.data.path());
  aktualizacie::uloz({});
  EXPECT_TRUE(std::filesystem::is_regular_file(subor("aktualizacie.json")));
}

// Postponing until tomorrow stores the offered version and the clock plus 86,400 seconds, so a
// clock of 1,800,000,000 stores 1,800,086,400. It keeps kanal and upozornene_na from the file and
// drops the unknown key iny.
TEST_F(AktualizacieTest, PostponingWritesAllFourKeysAndKeepsWhatItRead) {
  write_file(subor("aktualizacie.json"), R"({"kanal":"Beta","upozornene_na":"0.2.5","iny":1})");
  aktualizacie::Stav s;
  s.faza = "ponuka";
  s.verzia = "0.3.0";
  nastav_stav(s);
  EXPECT_EQ(prikaz(t.app, "aktualizacia_odloz", R"({"zajtra":true})"), "null");
  EXPECT_EQ(read_file(subor("aktualizacie.json")),
            "{\n  \"kanal\": \"Beta\",\n  \"odlozena_verzia\": \"0.3.0\",\n  \"odlozene_do\": " +
                std::to_string(cas + 86'400) + ",\n  \"upozornene_na\": \"0.2.5\"\n}");

  // A missing or mistyped argument changes nothing.
  for (const char* args : {"{}", R"({"zajtra":"true"})", R"({"zajtra":1})", R"({"zajtra":null})"}) {
    // zajtra must be a JSON boolean. A missing key, string, number or null is an error and leaves
    // no file.
    std::filesystem::remove(subor("aktualizacie.json"));
    EXPECT_TRUE(prikaz(t.app, "aktualizacia_odloz", args).starts_with("CHYBA ")) << args;
    EXPECT_FALSE(std::filesystem::exists(subor("aktualizacie.json"))) << args;
  }
}

// text_hotovej writes compact JSON with the keys z, na, poznamky and cas. citaj_hotovu needs z, na
// and an integer cas; poznamky may be absent, reading as empty, and unknown keys are ignored.
// Wrong types, null, duplicate keys, an array or broken JSON give nullopt.
TEST_F(AktualizacieTest, MarkerRecord) {
  EXPECT_EQ(aktualizacie::text_hotovej({"0.2.2", "0.3.0", "• nové\n\"x\"", 1'800'000'000}),
            R"({"z":"0.2.2","na":"0.3.0","poznamky":"• nové\n\"x\"","cas":1800000000})");

  struct Pripad {
    const char* text;
    std::optional<Hotova> ocakavane;
  } pripady[] = {
      {R"({"z":"0.2.1","na":"0.2.2","poznamky":"p","cas":5})", Hotova{"0.2.1", "0.2.2", "p", 5}},
      {R"({"cas":-5,"na":"0.2.2","z":"0.2.1","iny":null})", Hotova{"0.2.1", "0.2.2", "", -5}},
      {R"({"z":"0.2.1","na":"0.2.2","poznamky":"p"})", std::nullopt},
      {R"({"z":"0.2.1","poznamky":"p","cas":5})", std::nullopt},
      {R"({"na":"0.2.2","cas":5})", std::nullopt},
      {R"({"z":1,"na":"0.2.2","cas":5})", std::nullopt},
      {R"({"z":"0.2.1","na":"0.2.2","cas":"5"})", std::nullopt},
      {R"({"z":"0.2.1","na":"0.2.2","cas":5.0})", std::nullopt},
      {R"({"z":"0.2.1","na":"0.2.2","poznamky":null,"cas":5})", std::nullopt},
      {R"({"z":"0.2.1","na":"0.2.2","na":"0.2.3","cas":5})", std::nullopt},
      {R"(["0.2.1","0.2.2","p",5])", std::nullopt},
      {"", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& p : pripady) EXPECT_EQ(aktualizacie::citaj_hotovu(p.text), p.ocakavane) << p.text;
}

// Only the exact value "test", from the preferences file or from VELMOR_KANAL, selects the test
// channel. Other case, trailing spaces, null or a rejected file give "stabilny", and a file's
// "test" wins even over VELMOR_KANAL=stabilny.
TEST_F(AktualizacieTest, ChannelAndTestMode) {
  struct Kanal {
    const char* env;   // nullptr: unset
    const char* subor; // the preferences file, nullptr: none
    const char* ocakavany;
  } kanaly[] = {
      {nullptr, nullptr, "stabilny"},
      {"test", nullptr, "test"},
      {"stabilny", R"({"kanal":"test"})", "test"},
      {nullptr, R"({"kanal":"test"})", "test"},
      {nullptr, R"({"kanal":"Test"})", "stabilny"},
      {nullptr, R"({"kanal":null})", "stabilny"},
      {"TEST", nullptr, "stabilny"},
      {"test ", nullptr, "stabilny"},
      {"", R"(["test"])", "test"},
      {nullptr, R"({"kanal":"test","kanal":"test"})", "stabilny"},
  };
  for (const auto& k : kanaly) {
    if (k.env)
      setenv("VELMOR_KANAL", k.env, 1);
    else
      unsetenv("VELMOR_KANAL");
    std::filesystem::remove(subor("aktualizacie.json"));
    if (k.subor) write_file(subor("aktualizacie.json"), k.subor);
    EXPECT_EQ(aktualizacie::kanal(), k.ocakavany)
        << (k.env ? k.env : "<unset>") << " / " << (k.subor ? k.subor : "<no file>");
  }

  // Test mode is on only when VELMOR_SKUSKA_AKTUALIZACIA is exactly "1".
  struct Skuska {
    const char* env;
    bool ocakavana;
  } skusky[] = {{nullptr, false}, {"1", true}, {"", false}, {"0", false},
                {"true", false},  {"01", false}, {" 1", false}};
  for (const auto& s : skusky) {
    if (s.env)
      setenv("VELMOR_SKUSKA_AKTUALIZACIA", s.env, 1);
    else
      unsetenv("VELMOR_SKUSKA_AKTUALIZACIA");
    EXPECT_EQ(aktualizacie::skuska(), s.ocakavana) << (s.env ? s.env : "<unset>");
  }
}

// A postponement holds while the clock is strictly before the stored second, and only for the
// identical version string. With zaciatok + 1 stored, a clock of zaciatok postpones, zaciatok + 1
// does not, and "0.3.0 " never matches.
TEST_F(AktualizacieTest, PostponementEndsAtItsSecond) {
  aktualizacie::uloz({std::nullopt, "0.3.0", cas + 1, ""});
  struct Pripad {
    std::int64_t posun;
    const char* verzia;
    bool odlozene;
  } pripady[] = {{0, "0.3.0", true},   {1, "0.3.0", false}, {2, "0.3.0", false},
                 {-100, "0.3.0", true}, {0, "0.3.1", false}, {0, "0.3.0 ", false}};
  const std::int64_t zaciatok = cas;
  for (const auto& p : pripady) {
    // cas is the fixture's clock, so moving it moves the time odlozene compares against.
    cas = zaciatok + p.posun;
    EXPECT_EQ(aktualizacie::odlozene(p.verzia), p.odlozene) << p.posun << " " << p.verzia;
  }
}

// With no state recorded, the command fills in phase nic, the running version and the channel.
// relacia turns true once otvor_plochu has run.
TEST_F(AktualizacieTest, StatusCommand) {
  EXPECT_EQ(prikaz(t.app, "aktualizacia_stav"),
            R"({"faza":"nic","ukaz":false,"aktualna":"0.2.2","verzia":"","poznamky":"","datum":"",)"
            R"("dolezita":false,"percent":0,"chyba":"","kanal":"stabilny","aktualizovane_na":"",)"
            R"("aktualizovane_poznamky":"","relacia":false})");
  setenv("VELMOR_KANAL", "test", 1);
  otvor_plochu();
  const std::string s = prikaz(t.app, "aktualizacia_stav");
  EXPECT_NE(s.find(R"("kanal":"test")"), std::string::npos) << s;
  EXPECT_TRUE(s.ends_with(R"("relacia":true})")) << s;
  // Reading the state changes nothing: no record, no event, no file.
  EXPECT_EQ(udalosti(), 0u);
  EXPECT_FALSE(aktualizacie::STAV.hodnota.has_value());
  EXPECT_TRUE(std::filesystem::is_empty(t.data.path()));

  // Once nastav_stav records a state, the command returns it field by field. aktualna and kanal
  // come back empty because this Stav leaves them unset; they are not filled in as in the first
  // call.
  aktualizacie::Stav st;
  st.faza = "stahujem";
  st.percent = 42;
  st.verzia = "0.3.0";
  st.relacia = false;
  nastav_stav(st);
  zavri_plochu();
  EXPECT_EQ(prikaz(t.app, "aktualizacia_stav"),
            R"({"faza":"stahujem","ukaz":false,"aktualna":"","verzia":"0.3.0","poznamky":"",)"
            R"("datum":"","dolezita":false,"percent":42,"chyba":"","kanal":"",)"
            R"("aktualizovane_na":"","aktualizovane_poznamky":"","relacia":false})");
}

// After obnov_pre_testy, none of these entry points acts. No feed check is made, the preferences
// file is not written, the marker file is neither read nor removed, and no log is written or file
// path given.
TEST_F(AktualizacieTest, WithoutTheHandleNothingHappens) {
  aktualizacie::obnov_pre_testy();
  otvor_plochu();
  write_file(subor("aktualizacia-hotova.json"), R"({"z":"0.2.1","na":"0.2.2","cas":1})");
  fake->kontrola = testing_support::ponuka("0.3.0");

  aktualizacie::kontroluj(t.app, true);
  aktualizacie::vyhodnot_hotovu(t.app);
  aktualizacie::odloz(t.app, false);
  aktualizacie::dennik("nič");

  EXPECT_TRUE(fake->kontroly.empty());
  EXPECT_FALSE(std::filesystem::exists(subor("aktualizacie.json")));
  EXPECT_TRUE(std::filesystem::exists(subor("aktualizacia-hotova.json")));
  EXPECT_FALSE(std::filesystem::exists(vz::subor_dennika()));
  EXPECT_FALSE(aktualizacie::subor_ulozene().has_value());
  EXPECT_FALSE(aktualizacie::subor_hotova().has_value());
  // relacia stays false even though otvor_plochu ran, unlike in StatusCommand.
  EXPECT_EQ(aktualizacie::stav_json(t.app)["relacia"], false);
}

// The download page comes without its scheme: the result holds no "://" and must be a tail of
// kDownloadPage.
TEST(AktualizacieZdroj, DownloadPageWithoutScheme) {
  const std::string stranka = build::kDownloadPage;
  const std::string s = aktualizacie::stranka_na_stiahnutie();
  EXPECT_EQ(s.find("://"), std::string::npos) << s;
  EXPECT_TRUE(stranka.ends_with(s)) << s;
}
