/*
 * Makes throwaway certificates and runs an HTTP or HTTPS server on loopback for client tests.
 * TestPki creates two authorities and three server certificates, then writes out the files a test
 * needs to provoke a good connection, a wrong host name or an unknown issuer. TestHttpServer wraps
 * an httplib server: register files first, then call start(), which binds a port and listens on a
 * background thread. Requests are recorded there under a mutex, and requests() hands the test a
 * copy.
 */
#include "support/test_http_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace nk::test {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key generation failed");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  // Gives the extension parser both certificates: "hash" is computed from the subject's key, and
  // "keyid" is copied from the issuer's key identifier. Both must therefore be in place before
  // this runs.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "bad extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores its own copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, named `common_name`; self-signed when `issuer` is null.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               const char* subject_alt_names, long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new failed");
  // The field counts from zero, so 2 means version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, so a clock slightly behind still accepts it, and until 7 days (604,800
  // seconds) from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate is its own issuer, so its subject name must be filled in before it
  // is copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // No issuer means an authority that may sign others; with one, the result is a server
  // certificate that may not.
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, subject_alt_names);
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set above. With no
  // issuer key, the certificate's own key signs.
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
        "signing failed");
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert) {
  FILE* out = std::fopen(path.c_str(), "wb");
  check(out != nullptr, "cannot write a certificate file");
  PEM_write_X509(out, cert);
  std::fclose(out);
}

void write_pem(const std::filesystem::path& path, EVP_PKEY* key) {
  FILE* out = std::fopen(path.c_str(), "wb");
  check(out != nullptr, "cannot write a key file");
  // The null cipher writes the key unencrypted, so the server can load it without a passphrase.
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
}

}  // namespace

TestPki::TestPki(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const Key ca_key = make_key();
  const Cert ca = make_cert(ca_key.get(), "Norvex Kaelis Test CA", nullptr, nullptr, nullptr, 1);
  const Key other_ca_key = make_key();
  const Cert other_ca =
      make_cert(other_ca_key.get(), "Untrusted Test CA", nullptr, nullptr, nullptr, 2);

  const char* loopback = "IP:127.0.0.1,IP:::1,DNS:localhost";
  const Key server_key_pair = make_key();
  const Cert server = make_cert(server_key_pair.get(), "127.0.0.1", ca.get(), ca_key.get(), loopback, 3);
  // Signed by the same authority as the good certificate, so only the host name check can tell
  // them apart.
  const Key wrong_key_pair = make_key();
  const Cert wrong = make_cert(wrong_key_pair.get(), "wrong.example", ca.get(), ca_key.get(),
                               "DNS:wrong.example", 4);
  // Names the right hosts but comes from the second authority, whose certificate is never written
  // out; a client that trusts only ca_cert finds no valid chain.
  const Key untrusted_key_pair = make_key();
  const Cert untrusted = make_cert(untrusted_key_pair.get(), "127.0.0.1", other_ca.get(),
                                   other_ca_key.get(), loopback, 5);

  ca_cert = folder / "ca.pem";
  server_cert = folder / "server.pem";
  server_key = folder / "server.key";
  wrong_host_cert = folder / "wrong-host.pem";
  wrong_host_key = folder / "wrong-host.key";
  untrusted_cert = folder / "untrusted.pem";
  untrusted_key = folder / "untrusted.key";
  write_pem(ca_cert, ca.get());
  write_pem(server_cert, server.get());
  write_pem(server_key, server_key_pair.get());
  write_pem(wrong_host_cert, wrong.get());
  write_pem(wrong_host_key, wrong_key_pair.get());
  write_pem(untrusted_cert, untrusted.get());
  write_pem(untrusted_key, untrusted_key_pair.get());
}

TestHttpServer::TestHttpServer() : server_(std::make_unique<httplib::Server>()) {}

TestHttpServer::TestHttpServer(const std::filesystem::path& cert, const std::filesystem::path& key)
    : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())), tls_(true) {
  check(server_->is_valid(), "the HTTPS test server cannot load its certificate");
}

TestHttpServer::~TestHttpServer() { stop(); }

void TestHttpServer::record(const httplib::Request& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back({request.method, request.target, request.headers});
}

void TestHttpServer::serve_files(const std::string& prefix, std::map<std::string, std::string> files) {
  files_ = std::make_shared<std::map<std::string, std::string>>(std::move(files));
  // The handler holds its own reference to the map, so a later serve_files call that replaces
  // files_ does not take this one away.
  auto served = files_;
  // The captured part is what follows the prefix and its slash: with "/patches", a request for
  // "/patches/a/b.pak" looks up "a/b.pak".
  server_->Get(prefix + "/(.*)", [served](const httplib::Request& request, httplib::Response& response) {
    const auto found = served->find(request.matches[1].str());
    if (found == served->end()) {
      response.status = 404;
      response.set_content("<html><body>404 Not Found</body></html>", "text/html");
      return;
    }
    response.set_content(found->second, "application/octet-stream");
  });
}

void TestHttpServer::start() {
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    record(request);
    // Unhandled lets normal routing go on after the recording, so requests that end in a 404 are
    // in the list too.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Bound before the thread starts, so the port is known, and a failure is thrown to the caller,
  // before any listening begins.
  port_ = server_->bind_to_any_port("127.0.0.1");
  check(port_ > 0, "the test server cannot bind to a loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits for the listening loop to be running, for at most 500 rounds of 2 ms, about a second.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void TestHttpServer::stop() {
  // Makes stop() harmless before start() and on a second call, as when a test stops the server and
  // the destructor does so again. The join keeps handlers from outliving the mutex and the list
  // they use.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string TestHttpServer::url(std::string_view path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace nk::test
