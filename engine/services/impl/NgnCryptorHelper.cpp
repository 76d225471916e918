/*
 * Turns text into base64 DES-CBC ciphertext and back. Both directions go through doCipher, which
 * checks the key and vector sizes, handles the padding and works on raw bytes. encrypt adds base64
 * after that step; decrypt removes base64 before it and checks the plaintext for UTF-8 after it.
 * Failures come back as nullopt without saying which check failed.
 */
#include "engine/services/impl/NgnCryptorHelper.h"

#include <nettle/cbc.h>
#include <nettle/des.h>

#include <cstring>

#include "engine/services/impl/NgnStringUtils.h"

namespace {
void desEncrypt(const void* ctx, size_t length, uint8_t* dst, const uint8_t* src) {
  des_encrypt(static_cast<const des_ctx*>(ctx), length, dst, src);
}
void desDecrypt(const void* ctx, size_t length, uint8_t* dst, const uint8_t* src) {
  des_decrypt(static_cast<const des_ctx*>(ctx), length, dst, src);
}

bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || (len == 2 && c < 0xC2) || i + len > s.size()) return false;
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
    // E2 82 AC gives 2, then 0x82, then 0x20AC.
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above 0x10FFFF; overlong two-byte forms
    // already failed the 0xC2 check.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

std::optional<std::string> NgnCryptorHelper::doCipher(std::string_view input, std::string_view key, std::string_view iv,
                                                      Operation op) {
  if (key.size() != DES_KEY_SIZE || iv.size() < DES_BLOCK_SIZE) return std::nullopt;
  des_ctx ctx;
  // Weak keys are accepted, as the platform's one-shot cipher does; the key
  // is built from hexadecimal digits, which never form one.
  des_set_key(&ctx, reinterpret_cast<const uint8_t*>(key.data()));
  uint8_t vector[DES_BLOCK_SIZE];
  // The CBC calls overwrite the vector as they chain blocks, so they get a copy; bytes of iv after
  // the eighth are ignored.
  std::memcpy(vector, iv.data(), DES_BLOCK_SIZE);

  if (op == kEncrypt) {
    // From 1 to 8, never 0: 5 input bytes get three bytes of value 3, and 8 input bytes get a
    // further block of eights.
    size_t pad = DES_BLOCK_SIZE - input.size() % DES_BLOCK_SIZE;
    std::string padded(input);
    padded.append(pad, static_cast<char>(pad));
    std::string out(padded.size(), '\0');
    cbc_encrypt(&ctx, desEncrypt, DES_BLOCK_SIZE, vector, padded.size(), reinterpret_cast<uint8_t*>(out.data()),
                reinterpret_cast<const uint8_t*>(padded.data()));
    return out;
  }

  if (input.empty() || input.size() % DES_BLOCK_SIZE != 0) return std::nullopt;
  std::string out(input.size(), '\0');
  cbc_decrypt(&ctx, desDecrypt, DES_BLOCK_SIZE, vector, input.size(), reinterpret_cast<uint8_t*>(out.data()),
              reinterpret_cast<const uint8_t*>(input.data()));
  // The input holds at least one block, so a pad of 1 to 8 cannot exceed the size in the
  // subtraction below.
  size_t pad = static_cast<uint8_t>(out.back());
  if (pad == 0 || pad > DES_BLOCK_SIZE) return std::nullopt;
  for (size_t i = out.size() - pad; i < out.size(); ++i)
    if (static_cast<uint8_t>(out[i]) != pad) return std::nullopt;
  out.resize(out.size() - pad);
  return out;
}

std::optional<std::string> NgnCryptorHelper::encrypt(std::string_view text, std::string_view key, std::string_view iv) {
  auto out = doCipher(text, key, iv, kEncrypt);
  if (!out) return std::nullopt;
  return NgnStringUtils::base64Encoding(std::string_view(*out));
}

std::optional<std::string> NgnCryptorHelper::decrypt(std::string_view base64, std::string_view key,
                                                     std::string_view iv) {
  auto bytes = NgnStringUtils::base64Decoding(std::string(base64));
  if (!bytes) return std::nullopt;
  auto out = doCipher(std::string(bytes->begin(), bytes->end()), key, iv, kDecrypt);
  if (!out || !isValidUtf8(*out)) return std::nullopt;
  return out;
}
