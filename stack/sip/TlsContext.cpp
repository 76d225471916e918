/*
 * Sets up OpenSSL for outgoing TLS connections: one context holds the CAs, the optional own
 * certificate and the verify setting, and each connection gets an SSL object made from it. init()
 * must succeed before newClient() gives anything but null. The SSL objects do their socket I/O
 * through a custom BIO, whose callbacks translate socket results into OpenSSL's retry flags and
 * note when received bytes arrived.
 */
#include "stack/sip/TlsContext.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <system_error>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "stack/sip/ReceiveTime.h"
#include "stack/sip/StackLog.h"

namespace stack {
namespace {

// A socket BIO that writes with MSG_NOSIGNAL: a peer that closed its end
// gives EPIPE, never a SIGPIPE that would end the process.
int socketWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  ssize_t wrote = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
  // The retry flag is how OpenSSL tells "try again later" from a broken connection: with it
  // SSL_get_error reports SSL_ERROR_WANT_WRITE, without it a full send buffer would look fatal.
  if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(wrote);
}

int socketRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  ArrivalTime arrived{};
  ssize_t got = receiveStamped(fd, data, static_cast<size_t>(size), nullptr, nullptr, &arrived);
  // Left alone on end of stream, on an error or when no time was given, so the previous arrival
  // time stays.
  if (got > 0 && arrived != ArrivalTime{}) lastTlsArrival() = arrived;
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(got);
}

long socketCtrl(BIO* bio, int command, long, void*) {
  (void)bio;
  // OpenSSL flushes the BIO during the handshake and takes anything but a positive answer as a
  // failure, so flush must report success although nothing is buffered here.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int socketCreate(BIO* bio) {
  // A BIO that is not marked as initialised refuses reads and writes.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* socketMethod() {
  // Built once, on first use, and shared by all connections; initialisation of a local static is
  // thread-safe. It is never freed.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sip socket");
    BIO_meth_set_write(m, socketWrite);
    BIO_meth_set_read(m, socketRead);
    BIO_meth_set_ctrl(m, socketCtrl);
    BIO_meth_set_create(m, socketCreate);
    return m;
  }();
  return method;
}

// Trusted CAs from `path`: a PEM file, or a folder of them (every file in
// it is read, hashed names or not). False with `why` set when none loads.
bool loadAuthorities(SSL_CTX* ctx, const std::string& path, std::string* why) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) {
    if (!std::filesystem::exists(path, error)) {
      *why = "no such file or folder";
      return false;
    }
    if (SSL_CTX_load_verify_locations(ctx, path.c_str(), nullptr) == 1) return true;
    *why = TlsContext::lastError();
    return false;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    if (!entry.is_regular_file(error)) continue;
    // A file that does not load is passed over, so a folder with a README beside one good PEM file
    // still counts as loaded.
    if (X509_STORE_load_file(store, entry.path().c_str()) == 1) ++loaded;
  }
  // The skipped files leave entries in the thread's error queue, which a later SSL_get_error on
  // this thread could mistake for a connection's failure.
  ERR_clear_error();
  if (loaded == 0) {
    *why = "the folder holds no PEM certificate";
    return false;
  }
  return true;
}

// The system's store at OpenSSL's built-in places. The CA is a setting:
// SSL_CERT_FILE and SSL_CERT_DIR in the environment do not move it.
bool loadSystemStore(SSL_CTX* ctx) {
  bool file = SSL_CTX_load_verify_file(ctx, X509_get_default_cert_file()) == 1;
  bool folder = SSL_CTX_load_verify_dir(ctx, X509_get_default_cert_dir()) == 1;
  ERR_clear_error();
  return file || folder;
}

}  // namespace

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
  // The old context goes first, so after a failed init() there is none and newClient() returns
  // null. SSL objects already made hold their own reference and keep working.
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
  // Partial writes let SSL_write return once some records are out; the moving buffer lets a retry
  // pass the same bytes from another address, as happens when a send queue is reallocated.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  std::string why;
  bool ok = settings.caFile.empty() ? loadSystemStore(ctx) : loadAuthorities(ctx, settings.caFile, &why);
  if (!ok) {
    STACK_ERROR("Failed to load the CA file or folder '%s': %s", settings.caFile.c_str(),
                why.empty() ? lastError().c_str() : why.c_str());
    SSL_CTX_free(ctx);
    return false;
  }
  // The certificate must be loaded before the key: OpenSSL then checks the key against it and
  // refuses a pair that does not match.
  if (!settings.certFile.empty() &&
      (SSL_CTX_use_certificate_chain_file(ctx, settings.certFile.c_str()) != 1 ||
       SSL_CTX_use_PrivateKey_file(ctx, settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)) {
    STACK_ERROR("Failed to load the certificate '%s': %s", settings.certFile.c_str(), lastError().c_str());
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
  BIO* bio = BIO_new(socketMethod());
  if (!bio) {
    SSL_free(ssl);
    return nullptr;
  }
  // The descriptor itself is stored in the data pointer. The BIO has no destroy callback, so
  // SSL_free does not close the socket; that stays with the caller.
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  // Passing the same BIO for reading and writing hands over its single reference, so from here
  // SSL_free releases it too.
  SSL_set_bio(ssl, bio, bio);
  unsigned char addr[16];
  bool isIp = inet_pton(AF_INET, host.c_str(), addr) == 1 || inet_pton(AF_INET6, host.c_str(), addr) == 1;
  // SSL_VERIFY_PEER alone checks only the certificate chain; this also ties the certificate to the
  // host. Addresses and names are matched against different certificate fields, hence the two
  // calls.
  if (verify_) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    int set =
        isIp ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    if (set != 1) {
      SSL_free(ssl);
      return nullptr;
    }
  }
  // Server Name Indication carries names only, never addresses.
  if (!isIp && !host.empty()) SSL_set_tlsext_host_name(ssl, host.c_str());
  // Only picks the client role; the handshake runs later, with SSL_do_handshake or the first read
  // or write.
  SSL_set_connect_state(ssl);
  return ssl;
}

}  // namespace stack
