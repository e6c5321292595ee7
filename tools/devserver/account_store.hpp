#pragma once
// The dev server's accounts: in memory only, passwords kept as salted PBKDF2-HMAC-SHA256 hashes.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace nk::devserver {

// What the account routes answer: the HTTP status and the page's {"success","message"} body.
struct AccountAnswer {
  int status = 200;
  bool success = false;
  std::string message;

  Json body() const { return Json{{"success", success}, {"message", message}}; }
};

class AccountStore {
 public:
  // The body of POST /login: {"login","password"}.
  AccountAnswer login(std::string_view request_body);
  // The body of POST /register: {"login","email","password","password_repeat","accept_rules"}.
  AccountAnswer register_account(std::string_view request_body);
  // Adds an account directly (the --account switch); false when the login is taken.
  bool add(std::string_view login, std::string_view email, std::string_view password);

 private:
  using Salt = std::array<std::uint8_t, 16>;
  using Hash = std::array<std::uint8_t, 32>;
  struct Account {
    std::string login;
    std::string email;
    Salt salt{};
    Hash hash{};
  };

  static Hash password_hash(std::string_view password, const Salt& salt);

  std::mutex mutex_;
  std::map<std::string, Account> accounts_;  // by the login in lower case
};

}  // namespace nk::devserver
