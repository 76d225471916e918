#include "stack/sip/TlsContext.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "stack/sip/StackLog.h"

namespace stack {

TlsContext::~TlsContext() {
  if (ctx_) SSL_CTX_free(ctx_);
}

std::string TlsContext::lastError() {
  unsigned long code = ERR_get_error();
  if (!code) return "unknown TLS error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

bool TlsContext::init(const TlsSettings& settings) {
  if (ctx_) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    STACK_ERROR("Failed to create the TLS context: %s", lastError().c_str());
    return false;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  bool ok = settings.caFile.empty()
                ? SSL_CTX_set_default_verify_paths(ctx) == 1
                : SSL_CTX_load_verify_locations(ctx, settings.caFile.c_str(), nullptr) == 1;
  if (!ok) {
    STACK_ERROR("Failed to load the CA file '%s': %s", settings.caFile.c_str(), lastError().c_str());
    SSL_CTX_free(ctx);
    return false;
  }
  if (!settings.certFile.empty() &&
      (SSL_CTX_use_certificate_chain_file(ctx, settings.certFile.c_str()) != 1 ||
       SSL_CTX_use_PrivateKey_file(ctx, settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)) {
    STACK_ERROR("Failed to load the certificate '%s': %s", settings.certFile.c_str(),
                lastError().c_str());
    SSL_CTX_free(ctx);
    return false;
  }
  verify_ = settings.verifyPeer;
  SSL_CTX_set_verify(ctx, verify_ ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  ctx_ = ctx;
  return true;
}

SSL* TlsContext::newClient(int fd, const std::string& host) const {
  if (!ctx_) return nullptr;
  SSL* ssl = SSL_new(ctx_);
  if (!ssl) return nullptr;
  SSL_set_fd(ssl, fd);
  unsigned char addr[16];
  bool isIp = inet_pton(AF_INET, host.c_str(), addr) == 1 || inet_pton(AF_INET6, host.c_str(), addr) == 1;
  if (verify_) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    int set = isIp ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                   : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    if (set != 1) {
      SSL_free(ssl);
      return nullptr;
    }
  }
  // Server Name Indication carries names only, never addresses.
  if (!isIp && !host.empty()) SSL_set_tlsext_host_name(ssl, host.c_str());
  SSL_set_connect_state(ssl);
  return ssl;
}

}  // namespace stack
