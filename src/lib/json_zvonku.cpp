#include "lib/json_zvonku.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vz {

namespace {

// Builds the value from the parser's events, refusing at the first level too deep.
class Stavitel final : public nlohmann::json_sax<Json> {
 public:
  explicit Stavitel(bool prisne) : prisne_(prisne) {}

  Json vysledok() && { return std::move(koren_); }

  bool null() override { return vloz(Json(nullptr)) != nullptr; }
  bool boolean(bool v) override { return vloz(Json(v)) != nullptr; }
  bool number_integer(number_integer_t v) override { return vloz(Json(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) override { return vloz(Json(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t&) override {
    return vloz(Json(v)) != nullptr;
  }
  bool string(string_t& v) override { return vloz(Json(std::move(v))) != nullptr; }
  bool binary(binary_t&) override { return false; }  // not part of JSON text

  bool start_object(std::size_t) override { return otvor(Json::object()); }
  bool start_array(std::size_t) override { return otvor(Json::array()); }
  bool end_object() override { return zatvor(); }
  bool end_array() override { return zatvor(); }

  bool key(string_t& k) override {
    Uroven& u = zasobnik_.back();
    if (prisne_ && u.kluce.contains(k)) return false;
    u.kluc = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Uroven {
    Json* hodnota;
    // Objects: where each key sits, so that a large object is not searched per key.
    std::unordered_map<std::string, std::size_t> kluce;
    std::string kluc;  // objects: the key of the value that comes next
  };

  // Puts a value in its place and returns where it lives. A value stays in place while it is
  // open: its parent receives nothing else until it is closed.
  Json* vloz(Json&& v) {
    if (zasobnik_.empty()) {
      koren_ = std::move(v);
      return &koren_;
    }
    Uroven& u = zasobnik_.back();
    if (u.hodnota->is_array()) {
      auto& pole = u.hodnota->get_ref<Json::array_t&>();
      pole.push_back(std::move(v));
      return &pole.back();
    }
    auto& objekt = u.hodnota->get_ref<Json::object_t&>();
    if (auto it = u.kluce.find(u.kluc); it != u.kluce.end()) {
      auto& miesto = (objekt.begin() + static_cast<std::ptrdiff_t>(it->second))->second;
      miesto = std::move(v);
      return &miesto;
    }
    u.kluce.emplace(u.kluc, objekt.size());
    objekt.emplace_back(std::move(u.kluc), std::move(v));
    return &objekt.back().second;
  }

  bool otvor(Json&& prazdna) {
    if (zasobnik_.size() >= kMaxHlbkaJson) return false;
    Json* miesto = vloz(std::move(prazdna));
    zasobnik_.push_back({miesto, {}, {}});
    return true;
  }

  bool zatvor() {
    zasobnik_.pop_back();
    return true;
  }

  bool prisne_;
  Json koren_;
  std::vector<Uroven> zasobnik_;
};

}  // namespace

std::optional<Json> parsuj_json(std::string_view text, Prisnost prisnost) {
  const bool prisne = prisnost == Prisnost::prisna;
  // The parser would skip a byte-order mark; it is not JSON.
  if (prisne && text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Stavitel stavitel(prisne);
  if (!Json::sax_parse(text, &stavitel, Json::input_format_t::json, /*strict=*/true,
                       /*ignore_comments=*/false))
    return std::nullopt;
  return std::move(stavitel).vysledok();
}

}  // namespace vz
