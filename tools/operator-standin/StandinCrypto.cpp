// Encoding and cipher helpers of the stand-in (nettle), written apart from the
// client's so that a test of one against the other means something.

#include <nettle/base64.h>
#include <nettle/cbc.h>
#include <nettle/des.h>
#include <nettle/md5.h>

#include <cstring>

#include "tools/operator-standin/OperatorStandin.h"

namespace standin {

namespace {
// Adapts des_encrypt to the untyped cipher signature cbc_encrypt calls through, so ctx must really
// point at a des_ctx.
void desEnc(const void* ctx, size_t n, uint8_t* dst, const uint8_t* src) {
  des_encrypt(static_cast<const des_ctx*>(ctx), n, dst, src);
}
void desDec(const void* ctx, size_t n, uint8_t* dst, const uint8_t* src) {
  des_decrypt(static_cast<const des_ctx*>(ctx), n, dst, src);
}
// Gives -1 for a non-digit, which lets urlDecode test both characters before it consumes an
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string md5Hex(const std::string& bytes) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  uint8_t d[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof d, d);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    // High four bits first, so the byte 0xa7 becomes "a7".
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string urlDecode(const std::string& s, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after it; otherwise the '%' is copied as it stands, so "100%"
    // comes through unchanged.
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter "A".
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits on '&' and '=' before decoding, so an escaped "%26" or "%3D" stays inside its value. A
// repeated name keeps its last value.
Form parseForm(const std::string& text) {
  Form form;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t amp = text.find('&', pos);
    std::string pair = text.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (!pair.empty()) {
      // Only the first '=' separates: "a=b=c" gives "a" the value "b=c", and a pair without one
      // becomes a name with an empty value.
      size_t eq = pair.find('=');
      std::string name = urlDecode(pair.substr(0, eq), true);
      std::string value = eq == std::string::npos ? "" : urlDecode(pair.substr(eq + 1), true);
      form[name] = value;
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return form;
}

std::string base64Encode(const std::string& bytes) {
  std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(reinterpret_cast<char*>(out.data()), bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  return out;
}

// Malformed or cut-off text gives an empty string, the same result as empty input.
std::string base64Decode(const std::string& text) {
  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  std::string out(BASE64_DECODE_LENGTH(text.size()) + 1, '\0');
  size_t length = out.size();
  if (!base64_decode_update(&ctx, &length, reinterpret_cast<uint8_t*>(out.data()), text.size(), text.data()) ||
      !base64_decode_final(&ctx))
    return {};
  // The buffer was sized for the longest possible result; length now holds the bytes really
  // decoded.
  out.resize(length);
  return out;
}

// The key must be exactly 8 bytes; of the iv only the first 8 count. Decrypting gives nullopt on a
// bad length or bad padding, while an empty plaintext comes back as an empty string.
std::optional<std::string> desCbc(const std::string& input, const std::string& key, const std::string& iv,
                                  bool encrypt) {
  if (key.size() != DES_KEY_SIZE || iv.size() < DES_BLOCK_SIZE) return std::nullopt;
  des_ctx ctx;
  des_set_key(&ctx, reinterpret_cast<const uint8_t*>(key.data()));
  uint8_t vector[DES_BLOCK_SIZE];
  // The CBC calls overwrite their vector as they go, so they work on a copy.
  std::memcpy(vector, iv.data(), DES_BLOCK_SIZE);
  if (encrypt) {
    std::string padded = input;
    // Always adds 1 to 8 bytes, each holding the count: 5 bytes of input get three 3s, and 8 bytes
    // get a whole block of 8s.
    size_t pad = DES_BLOCK_SIZE - input.size() % DES_BLOCK_SIZE;
    padded.append(pad, static_cast<char>(pad));
    std::string out(padded.size(), '\0');
    cbc_encrypt(&ctx, desEnc, DES_BLOCK_SIZE, vector, padded.size(), reinterpret_cast<uint8_t*>(out.data()),
                reinterpret_cast<const uint8_t*>(padded.data()));
    return out;
  }
  if (input.empty() || input.size() % DES_BLOCK_SIZE) return std::nullopt;
  std::string out(input.size(), '\0');
  cbc_decrypt(&ctx, desDec, DES_BLOCK_SIZE, vector, input.size(), reinterpret_cast<uint8_t*>(out.data()),
              reinterpret_cast<const uint8_t*>(input.data()));
  size_t pad = static_cast<uint8_t>(out.back());
  // Checked before the loop, since a larger count could make out.size() - pad wrap below zero.
  if (pad == 0 || pad > DES_BLOCK_SIZE) return std::nullopt;
  for (size_t i = out.size() - pad; i < out.size(); ++i)
    if (static_cast<uint8_t>(out[i]) != pad) return std::nullopt;
  out.resize(out.size() - pad);
  return out;
}

}  // namespace standin
