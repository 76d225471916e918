// The OpenSSL functions the program calls (TLS transports, the chat
// server's certificate checks, STUN's transaction ids), loaded on first use
// instead of at process start: libcrypto is one of the costliest libraries
// to map and relocate, and registering over UDP or TCP needs neither it nor
// libssl (the digest answers use nettle). Linked into the application only,
// as LazyAvLibraries.cpp. Without the libraries a call answers as on failure
// (null, 0, an error code) and the failure is logged once.
//
// Threads: any.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "iPad/LazyLibrary.h"

namespace {
constexpr const char* kCrypto = "libcrypto.so.3";
constexpr const char* kSsl = "libssl.so.3";
}  // namespace

#define LAZY_CRYPTO(ret, name, params, args) LAZY_FUNCTION(kCrypto, 0, ret, name, params, args)
#define LAZY_SSL(ret, name, params, args) LAZY_FUNCTION(kSsl, 0, ret, name, params, args)

// libcrypto: the transports' memory BIOs, errors, random bytes, certificates
LAZY_CRYPTO(void, BIO_clear_flags, (BIO * b, int flags), (b, flags))
LAZY_CRYPTO(void*, BIO_get_data, (BIO * a), (a))
LAZY_FUNCTION(kCrypto, -1, int, BIO_get_new_index, (void), ())
LAZY_CRYPTO(BIO_METHOD*, BIO_meth_new, (int type, const char* name), (type, name))
LAZY_CRYPTO(int, BIO_meth_set_create, (BIO_METHOD * biom, int (*create)(BIO*)), (biom, create))
LAZY_CRYPTO(int, BIO_meth_set_ctrl, (BIO_METHOD * biom, long (*ctrl)(BIO*, int, long, void*)), (biom, ctrl))
LAZY_CRYPTO(int, BIO_meth_set_read, (BIO_METHOD * biom, int (*read)(BIO*, char*, int)), (biom, read))
LAZY_CRYPTO(int, BIO_meth_set_write, (BIO_METHOD * biom, int (*write)(BIO*, const char*, int)), (biom, write))
LAZY_CRYPTO(BIO*, BIO_new, (const BIO_METHOD* type), (type))
LAZY_CRYPTO(void, BIO_set_data, (BIO * a, void* ptr), (a, ptr))
LAZY_CRYPTO(void, BIO_set_flags, (BIO * b, int flags), (b, flags))
LAZY_CRYPTO(void, BIO_set_init, (BIO * a, int init), (a, init))
LAZY_CRYPTO(void, ERR_clear_error, (void), ())
// Without the library the answer is an empty text, not whatever `buf` held.
extern "C" void ERR_error_string_n(unsigned long e, char* buf, size_t len) {
  static const auto real = reinterpret_cast<decltype(&::ERR_error_string_n)>(lazy::symbol(kCrypto, "ERR_error_string_n"));
  if (real) return real(e, buf, len);
  if (buf && len) buf[0] = '\0';
}
LAZY_CRYPTO(unsigned long, ERR_get_error, (void), ())
LAZY_CRYPTO(int, RAND_bytes, (unsigned char* buf, int num), (buf, num))
LAZY_CRYPTO(int, X509_STORE_load_file, (X509_STORE * ctx, const char* file), (ctx, file))
LAZY_CRYPTO(int, X509_VERIFY_PARAM_set1_host, (X509_VERIFY_PARAM * param, const char* name, size_t namelen),
            (param, name, namelen))
LAZY_CRYPTO(int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM * param, const char* ipasc), (param, ipasc))
LAZY_CRYPTO(const char*, X509_get_default_cert_dir, (void), ())
LAZY_CRYPTO(const char*, X509_get_default_cert_file, (void), ())
LAZY_CRYPTO(const char*, X509_verify_cert_error_string, (long n), (n))

// libssl: contexts and connections
LAZY_SSL(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))
LAZY_SSL(void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))
LAZY_SSL(X509_STORE*, SSL_CTX_get_cert_store, (const SSL_CTX* ctx), (ctx))
LAZY_SSL(int, SSL_CTX_load_verify_dir, (SSL_CTX * ctx, const char* CApath), (ctx, CApath))
LAZY_SSL(int, SSL_CTX_load_verify_file, (SSL_CTX * ctx, const char* CAfile), (ctx, CAfile))
LAZY_SSL(int, SSL_CTX_load_verify_locations, (SSL_CTX * ctx, const char* CAfile, const char* CApath),
         (ctx, CAfile, CApath))
LAZY_SSL(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
LAZY_SSL(void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback), (ctx, mode, callback))
LAZY_SSL(int, SSL_CTX_use_PrivateKey_file, (SSL_CTX * ctx, const char* file, int type), (ctx, file, type))
LAZY_SSL(int, SSL_CTX_use_certificate_chain_file, (SSL_CTX * ctx, const char* file), (ctx, file))
LAZY_SSL(long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))
LAZY_FUNCTION(kSsl, -1, int, SSL_do_handshake, (SSL * s), (s))
LAZY_SSL(void, SSL_free, (SSL * ssl), (ssl))
LAZY_SSL(X509_VERIFY_PARAM*, SSL_get0_param, (SSL * ssl), (ssl))
LAZY_FUNCTION(kSsl, SSL_ERROR_SSL, int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
LAZY_FUNCTION(kSsl, X509_V_ERR_UNSPECIFIED, long, SSL_get_verify_result, (const SSL* ssl), (ssl))
LAZY_SSL(SSL*, SSL_new, (SSL_CTX * ctx), (ctx))
LAZY_FUNCTION(kSsl, -1, int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num))
LAZY_SSL(void, SSL_set_bio, (SSL * s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
LAZY_SSL(void, SSL_set_connect_state, (SSL * s), (s))
LAZY_FUNCTION(kSsl, -1, int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num))
LAZY_SSL(const SSL_METHOD*, TLS_client_method, (void), ())
