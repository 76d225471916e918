// OpenSSL client context for the TLS transport: TLS 1.2 or later, the peer
// certificate verified against a CA file or folder (or the system store)
// and checked against the host name or IP address that was dialled. Its
// sessions write with MSG_NOSIGNAL.
//
// Created and used on the signalling thread.
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace stack {

struct TlsSettings {
  std::string caFile;    // trusted CAs, a PEM file or a folder of them; empty: the system's store
  std::string certFile;  // our certificate (optional)
  std::string keyFile;   // its private key (optional)
  bool verifyPeer = true;
};

class TlsContext {
 public:
  TlsContext() = default;
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Builds the context; false (logged) when a file cannot be loaded.
  bool init(const TlsSettings& settings);
  bool ready() const { return ctx_ != nullptr; }
  // A client session on `fd` that will verify `host`; null on failure.
  SSL* newClient(int fd, const std::string& host) const;
  // Text of the last OpenSSL error of this thread.
  static std::string lastError();

 private:
  SSL_CTX* ctx_ = nullptr;
  bool verify_ = true;
};

}  // namespace stack
