/*
 * Keeps accounts in memory and answers JSON login and registration requests with a status, a
 * success flag and a message for the player. Both handlers parse the body, check its fields and
 * then reach the shared map, which is touched under the mutex. Password hashing is slow by design
 * and runs outside that lock, so one request does not hold up the others while it hashes. Accounts
 * are found by a normalised login, while the name as typed, without outer spaces, is kept for
 * greetings.
 */
#include "account_store.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "core/text.hpp"

namespace nk::devserver {
namespace {

// The count is not stored with an account, so hashes made with one value do not match under
// another.
constexpr int kPbkdf2Iterations = 100'000;

constexpr std::string_view kBadRequest = "Некорректный запрос.";
constexpr std::string_view kEmptyFields = "Заполните все поля.";
constexpr std::string_view kWrongCredentials = "Неверный логин или пароль.";
constexpr std::string_view kBadEmail = "Укажите корректный email.";
constexpr std::string_view kPasswordsDiffer = "Пароли не совпадают.";
constexpr std::string_view kRulesNotAccepted = "Необходимо принять правила сервера.";
constexpr std::string_view kLoginTaken = "Этот логин уже занят.";

AccountAnswer refusal(int status, std::string_view message) { return {status, false, std::string(message)}; }

// The request's JSON object, or nothing when the body is not one.
std::optional<Json> request_object(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// A text member; anything else (absent, null, a number) reads as empty.
std::string text_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Makes ` Ivan ` and `ivan` one account: both give the key `ivan`.
std::string account_key(std::string_view login) { return ascii_lower(trim_unicode_whitespace(login)); }

// A rough shape check: `a@b` passes, while `@b`, `a@`, `a@b@c` and `a b@c` fail.
bool looks_like_email(std::string_view email) {
  const auto at = email.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < email.size() &&
         email.find('@', at + 1) == std::string_view::npos && email.find(' ') == std::string_view::npos;
}

}  // namespace

AccountStore::Hash AccountStore::password_hash(std::string_view password, const Salt& salt) {
  Hash hash{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), kPbkdf2Iterations, EVP_sha256(),
                        static_cast<int>(hash.size()), hash.data()) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return hash;
}

bool AccountStore::add(std::string_view login, std::string_view email, std::string_view password) {
  Account account;
  account.login = std::string(trim_unicode_whitespace(login));
  account.email = std::string(trim_unicode_whitespace(email));
  // A fresh salt per account gives equal passwords different hashes.
  if (RAND_bytes(account.salt.data(), static_cast<int>(account.salt.size())) != 1) {
    throw std::runtime_error("no random bytes for a salt");
  }
  account.hash = password_hash(password, account.salt);
  std::lock_guard lock(mutex_);
  // Lookup and insertion are one step under the lock, so of two simultaneous registrations of a
  // login one gets true; the other gets false and leaves the stored account unchanged.
  return accounts_.try_emplace(account_key(login), std::move(account)).second;
}

AccountAnswer AccountStore::login(std::string_view request_body) {
  const auto request = request_object(request_body);
  if (!request) return refusal(400, kBadRequest);
  const std::string login = text_member(*request, "login");
  const std::string password = text_member(*request, "password");
  // The password is not trimmed, so spaces in it count.
  if (trim_unicode_whitespace(login).empty() || password.empty()) return refusal(400, kEmptyFields);

  // A copy, so the hashing below can run after the lock is released.
  std::optional<Account> account;
  {
    std::lock_guard lock(mutex_);
    if (auto it = accounts_.find(account_key(login)); it != accounts_.end()) account = it->second;
  }
  // An unknown login costs the same hashing and gets the same answer as a wrong password,
  // so the answer does not tell which logins exist.
  const Salt salt = account ? account->salt : Salt{};
  const Hash hash = password_hash(password, salt);
  // The test for an account comes first because `account->hash` needs one. CRYPTO_memcmp takes the
  // same time wherever the bytes differ.
  if (!account || CRYPTO_memcmp(hash.data(), account->hash.data(), hash.size()) != 0) {
    return refusal(401, kWrongCredentials);
  }
  return {200, true, fmt::format("Вход выполнен. Добро пожаловать, {}!", account->login)};
}

AccountAnswer AccountStore::register_account(std::string_view request_body) {
  const auto request = request_object(request_body);
  if (!request) return refusal(400, kBadRequest);
  const std::string login = text_member(*request, "login");
  const std::string email = text_member(*request, "email");
  const std::string password = text_member(*request, "password");
  const std::string repeat = text_member(*request, "password_repeat");
  const auto rules = request->find("accept_rules");
  // Only the JSON value true accepts the rules; 1 or "true" does not.
  const bool accepted = rules != request->end() && rules->is_boolean() && rules->get<bool>();

  if (trim_unicode_whitespace(login).empty() || trim_unicode_whitespace(email).empty() || password.empty() ||
      repeat.empty()) {
    return refusal(400, kEmptyFields);
  }
  if (!looks_like_email(trim_unicode_whitespace(email))) return refusal(400, kBadEmail);
  if (password != repeat) return refusal(400, kPasswordsDiffer);
  if (!accepted) return refusal(400, kRulesNotAccepted);
  // No earlier lookup for a taken login: add() decides, after the cheap checks and at the cost of
  // one hash.
  if (!add(login, email, password)) return refusal(409, kLoginTaken);
  return {200, true,
          fmt::format("Аккаунт {} создан. Теперь можно войти.", trim_unicode_whitespace(login))};
}

}  // namespace nk::devserver
