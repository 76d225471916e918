// The application's stand-ins for the codecs, the picture libraries, OpenSSL,
// libstrophe, glib, ICU, libxml2 and qpdf: each library is not mapped before
// the first call through its stand-ins, and then does its real work through
// them (a frame encoded and decoded, a picture written and read back, a TLS
// context, an XMPP connection object, text converted and compared, a
// collation, a document parsed, a PDF picture's size read). The rows run in order in one process; a
// row's library is not loaded by an earlier row (libssl, which libstrophe
// pulls in, comes before it; ICU's common library, which libxml2 and ICU's
// collation library pull in, comes before both; libjpeg, which qpdf pulls in,
// before qpdf).
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
#include <gsm/gsm.h>
}
#include <glib.h>
#include <jpeglib.h>
#include <opus/opus.h>
#include <png.h>
#include <qpdf/qpdf-c.h>
#include <speex/speex.h>
#include <speex/speex_resampler.h>
#include <strophe.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/utrans.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/HandWrittenPdf.h"
#include "tests/support/MappedLibraries.h"

namespace {

using testsupport::mapped;

// A 400 Hz tone, loud enough that a codec keeps it.
std::vector<int16_t> tone(size_t samples, int rate) {
  std::vector<int16_t> out(samples);
  // At 8000 samples a second the tone repeats every 20 samples: sample 0 is 0 and sample 5 is the
  // peak, about 8000, a quarter of the int16_t range, so nothing overflows in the cast.
  for (size_t i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 400 * i / rate));
  return out;
}

// The codecs are lossy, so the round trips can't compare samples one by one. Their output vectors
// start as zeros, so one non-zero sample shows that the decoder wrote something. A count of 0
// gives false.
bool anyNonZero(const int16_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (samples[i] != 0) return true;
  return false;
}

// One state object serves both directions here. As in the other rows, a failed ASSERT returns from
// this function alone, so the functions that use it return void and the remaining rows still run.
void gsmRoundTrip() {
  gsm g = gsm_create();
  ASSERT_NE(g, nullptr);
  // 160 samples are one 20 ms frame at 8 kHz. gsm_encode and gsm_decode take no count, so a
  // shorter buffer would be overrun.
  std::vector<int16_t> in = tone(160, 8000), out(160);
  gsm_frame frame;
  // A few frames, so the decoder's output has settled on the tone.
  for (int i = 0; i < 4; ++i) {
    gsm_encode(g, in.data(), frame);
    EXPECT_EQ(gsm_decode(g, frame, out.data()), 0);
  }
  EXPECT_TRUE(anyNonZero(out.data(), out.size()));
  gsm_destroy(g);
}

void g729RoundTrip() {
  // The 0 turns voice activity detection off, so silence handling can't shorten a frame and the
  // length check below can expect 10 bytes on every pass.
  bcg729EncoderChannelContextStruct* encoder = initBcg729EncoderChannel(0);
  bcg729DecoderChannelContextStruct* decoder = initBcg729DecoderChannel();
  ASSERT_NE(encoder, nullptr);
  ASSERT_NE(decoder, nullptr);
  // 80 samples are the 10 ms frame that the encoder reads and the decoder writes, again without a
  // count being passed.
  std::vector<int16_t> in = tone(80, 8000), out(80);
  uint8_t bits[10];
  uint8_t length = 0;
  for (int i = 0; i < 4; ++i) {
    bcg729Encoder(encoder, in.data(), bits, &length);
    EXPECT_EQ(length, 10);  // 8 kbit/s: 10 bytes a 10 ms frame
    // The three zeros say that the frame was not lost, is not a silence description and is not an
    // RFC 3389 comfort noise payload.
    bcg729Decoder(decoder, bits, length, 0, 0, 0, out.data());
  }
  EXPECT_TRUE(anyNonZero(out.data(), out.size()));
  closeBcg729EncoderChannel(encoder);
  closeBcg729DecoderChannel(decoder);
}

void speexRoundTrip() {
  // The parentheses keep a function-like macro of the same name in the Speex header from
  // expanding, so this is a real call to the function.
  const SpeexMode* mode = (speex_lib_get_mode)(SPEEX_MODEID_WB);
  ASSERT_NE(mode, nullptr);
  void* encoder = speex_encoder_init(mode);
  void* decoder = speex_decoder_init(mode);
  ASSERT_NE(encoder, nullptr);
  ASSERT_NE(decoder, nullptr);
  int frame = 0;
  EXPECT_EQ(speex_encoder_ctl(encoder, SPEEX_GET_FRAME_SIZE, &frame), 0);
  EXPECT_EQ(frame, 320);  // wideband: 20 ms at 16 kHz
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<int16_t> in = tone(320, 16000), out(320);
  for (int i = 0; i < 4; ++i) {
    // Encoding appends to the bit buffer, and the previous pass left its loaded packet there.
    // Without the reset a packet would start with old bits.
    speex_bits_reset(&bits);
    speex_encode_int(encoder, in.data(), &bits);
    char bytes[200];
    int n = speex_bits_write(&bits, bytes, sizeof bytes);
    EXPECT_GT(n, 0);
    // The same SpeexBits goes both ways: the packet is copied out to bytes, then loaded back from
    // them, as a receiver would do before decoding.
    speex_bits_read_from(&bits, bytes, n);
    EXPECT_EQ(speex_decode_int(decoder, &bits, out.data()), 0);
  }
  EXPECT_TRUE(anyNonZero(out.data(), out.size()));
  speex_bits_destroy(&bits);
  speex_encoder_destroy(encoder);
  speex_decoder_destroy(decoder);
}

void resample() {
  // It starts at a value other than success, so the check below shows that the call really stored
  // its result.
  int error = -1;
  SpeexResamplerState* resampler = speex_resampler_init(1, 8000, 16000, 3, &error);
  ASSERT_NE(resampler, nullptr);
  EXPECT_EQ(error, RESAMPLER_ERR_SUCCESS);
  std::vector<int16_t> in = tone(160, 8000), out(400);
  // Both counts go in as the space available and come back as the amount used. With room for 400
  // samples and about 320 expected, the input runs out first, so all 160 input samples are
  // consumed.
  spx_uint32_t inLength = 160, outLength = 400;
  EXPECT_EQ(speex_resampler_process_int(resampler, 0, in.data(), &inLength, out.data(), &outLength),
            RESAMPLER_ERR_SUCCESS);
  EXPECT_EQ(inLength, 160u);
  EXPECT_NEAR(outLength, 320u, 8u);  // twice the samples, less the filter's delay
  speex_resampler_destroy(resampler);
}

void opusRoundTrip() {
  int error = -1;
  OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(error, OPUS_OK);
  // The variadic control: a setting by value, then read back by pointer.
  EXPECT_EQ(opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000)), OPUS_OK);
  opus_int32 bitrate = 0;
  EXPECT_EQ(opus_encoder_ctl(encoder, OPUS_GET_BITRATE(&bitrate)), OPUS_OK);
  EXPECT_EQ(bitrate, 24000);
  // This request takes no argument at all, the third form of the variadic call after a value and a
  // pointer.
  EXPECT_EQ(opus_encoder_ctl(encoder, OPUS_RESET_STATE), OPUS_OK);
  OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
  ASSERT_NE(decoder, nullptr);
  // 960 samples are 20 ms at 48 kHz, one of the frame lengths Opus accepts.
  std::vector<int16_t> in = tone(960, 48000), out(960);
  unsigned char packet[400];
  for (int i = 0; i < 4; ++i) {
    // A positive result is the packet's length in bytes and a negative one is an error code. The
    // check stops here because n is passed to the decoder as a length.
    opus_int32 n = opus_encode(encoder, in.data(), 960, packet, sizeof packet);
    ASSERT_GT(n, 0);
    EXPECT_EQ(opus_decode(decoder, packet, n, out.data(), 960, 0), 960);
  }
  EXPECT_TRUE(anyNonZero(out.data(), out.size()));
  opus_encoder_destroy(encoder);
  opus_decoder_destroy(decoder);
}

void vp8RoundTrip() {
  const unsigned width = 64, height = 48;
  vpx_codec_enc_cfg_t config;
  // The defaults fill the whole structure, so this has to come before the fields set below, or it
  // would overwrite them.
  ASSERT_EQ(vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0), VPX_CODEC_OK);
  config.g_w = width;
  config.g_h = height;
  config.g_threads = 1;
  vpx_codec_ctx_t encoder;
  ASSERT_EQ(vpx_codec_enc_init(&encoder, vpx_codec_vp8_cx(), &config, 0), VPX_CODEC_OK);
  // The variadic control, with an int as the codec's own code passes it.
  EXPECT_EQ(vpx_codec_control(&encoder, VP8E_SET_CPUUSED, -16), VPX_CODEC_OK);
  EXPECT_NE(std::string(vpx_codec_error(&encoder)), "");
  // I420 holds a full-size luma plane and two chroma planes of half the width and height: 64 x 48
  // = 3072 bytes plus 2 x 768, together 4608, which is 64 x 48 x 3 / 2.
  std::vector<unsigned char> picture(width * height * 3 / 2, 128);
  vpx_image_t image;
  // The image only points into `picture` and does not copy it, so the vector must outlive the
  // encode call. An alignment of 1 keeps the rows packed without padding.
  ASSERT_NE(vpx_img_wrap(&image, VPX_IMG_FMT_I420, width, height, 1, picture.data()), nullptr);
  // The new decoder below has no earlier picture to refer to, so this frame has to be a key frame.
  ASSERT_EQ(vpx_codec_encode(&encoder, &image, 0, 1, VPX_EFLAG_FORCE_KF, VPX_DL_REALTIME), VPX_CODEC_OK);
  std::vector<unsigned char> frame;
  // A null iterator starts the walk over the output packets. Each call moves it on, and a null
  // packet ends the loop.
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&encoder, &iter)) {
    // The encoder can also hand out packets that are not compressed frames, and those have no
    // place in the decoder's input.
    if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    const auto* data = static_cast<const unsigned char*>(packet->data.frame.buf);
    frame.insert(frame.end(), data, data + packet->data.frame.sz);
  }
  ASSERT_FALSE(frame.empty());
  // The variadic control again, with a pointer for the answer.
  int quantizer = -1;
  EXPECT_EQ(vpx_codec_control(&encoder, VP8E_GET_LAST_QUANTIZER_64, &quantizer), VPX_CODEC_OK);
  EXPECT_GE(quantizer, 0);
  EXPECT_LE(quantizer, 63);
  vpx_codec_ctx_t decoder;
  ASSERT_EQ(vpx_codec_dec_init(&decoder, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK);
  ASSERT_EQ(vpx_codec_decode(&decoder, frame.data(), static_cast<unsigned>(frame.size()), nullptr, 0), VPX_CODEC_OK);
  // The iterator still holds the encoder's position, so it is cleared before it walks the
  // decoder's frames.
  iter = nullptr;
  // The decoder owns the returned image, so its size is checked before the decoder is destroyed.
  vpx_image_t* decoded = vpx_codec_get_frame(&decoder, &iter);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->d_w, width);
  EXPECT_EQ(decoded->d_h, height);
  EXPECT_EQ(vpx_codec_destroy(&decoder), VPX_CODEC_OK);
  EXPECT_EQ(vpx_codec_destroy(&encoder), VPX_CODEC_OK);
}

void pngRoundTrip() {
  const unsigned char pixels[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
  png_image image;
  // The simplified libpng interface needs the structure zeroed and its version set before the
  // first call. The two images read below get the same treatment.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 2;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With no buffer given, the call only works out the size needed. The second call writes into a
  // vector of that size. The row stride of 0 means packed rows.
  ASSERT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr), 0);
  std::vector<unsigned char> file(size);
  ASSERT_NE(png_image_write_to_memory(&image, file.data(), &size, 0, pixels, 0, nullptr), 0);

  png_image read;
  std::memset(&read, 0, sizeof read);
  read.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_memory(&read, file.data(), size), 0);
  EXPECT_EQ(read.width, 2u);
  // Starting the read stores the file's own format here, so the wanted format can only be set
  // afterwards. It makes finish_read deliver 3 bytes a pixel, which is what `back` has room for.
  read.format = PNG_FORMAT_RGB;
  unsigned char back[sizeof pixels];
  ASSERT_NE(png_image_finish_read(&read, nullptr, back, 0, nullptr), 0);
  EXPECT_EQ(std::memcmp(back, pixels, sizeof pixels), 0);
  // Not a PNG: refused, not read.
  png_image bad;
  std::memset(&bad, 0, sizeof bad);
  bad.version = PNG_IMAGE_VERSION;
  EXPECT_EQ(png_image_begin_read_from_memory(&bad, "GIF89a", 6), 0);
  png_image_free(&bad);
}

void jpegRoundTrip() {
  const int width = 16, height = 8;
  std::vector<unsigned char> grey(width * height, 200);
  jpeg_compress_struct out;
  jpeg_error_mgr outErrors;
  // The error manager must be in place before the compressor is created, since creation can
  // already report errors through it.
  out.err = jpeg_std_error(&outErrors);
  jpeg_create_compress(&out);
  // A null buffer and a size of 0 make jpeg_mem_dest allocate the memory itself and enlarge it as
  // needed. The caller then owns it and frees it with std::free at the end.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&out, &buffer, &size);
  out.image_width = width;
  out.image_height = height;
  out.input_components = 1;
  out.in_color_space = JCS_GRAYSCALE;
  // The defaults depend on the input colour space, so that is set before this call, and the
  // quality, which changes the defaults, after it.
  jpeg_set_defaults(&out);
  jpeg_set_quality(&out, 90, TRUE);
  jpeg_start_compress(&out, TRUE);
  for (int y = 0; y < height; ++y) {
    JSAMPROW row = grey.data() + y * width;
    jpeg_write_scanlines(&out, &row, 1);
  }
  jpeg_finish_compress(&out);
  jpeg_destroy_compress(&out);
  ASSERT_GT(size, 0u);

  jpeg_decompress_struct in;
  jpeg_error_mgr inErrors;
  in.err = jpeg_std_error(&inErrors);
  jpeg_create_decompress(&in);
  // The decompressor reads straight from `buffer`, so the buffer is freed only after the
  // decompressor is destroyed.
  jpeg_mem_src(&in, buffer, size);
  ASSERT_EQ(jpeg_read_header(&in, TRUE), JPEG_HEADER_OK);
  EXPECT_TRUE(jpeg_start_decompress(&in));
  EXPECT_EQ(in.output_width, static_cast<JDIMENSION>(width));
  EXPECT_EQ(in.output_height, static_cast<JDIMENSION>(height));
  std::vector<unsigned char> row(width);
  JSAMPROW rows[1] = {row.data()};
  while (in.output_scanline < in.output_height) jpeg_read_scanlines(&in, rows, 1);
  // `row` is reused for each line, so this looks at the last one. The picture is 200 throughout,
  // and the small tolerance allows for JPEG's loss.
  EXPECT_NEAR(row[0], 200, 2);
  EXPECT_TRUE(jpeg_finish_decompress(&in));
  jpeg_destroy_decompress(&in);
  std::free(buffer);
}

void cryptoRandomAndErrors() {
  unsigned char bytes[32] = {};
  EXPECT_EQ(RAND_bytes(bytes, sizeof bytes), 1);
  unsigned char zero[32] = {};
  // 32 random bytes are all zero with a chance of 1 in 2^256, so equality would mean that the
  // buffer was never filled.
  EXPECT_NE(std::memcmp(bytes, zero, sizeof bytes), 0);
  // The error queue belongs to the thread, so anything left by earlier calls is dropped before the
  // queue is expected to be empty.
  ERR_clear_error();
  EXPECT_EQ(ERR_get_error(), 0u);
  char text[256] = "unchanged";
  ERR_error_string_n(0x0A000086UL, text, sizeof text);  // an SSL library error code
  EXPECT_NE(std::string(text), "unchanged");
  EXPECT_STRNE(X509_verify_cert_error_string(X509_V_ERR_CERT_HAS_EXPIRED), "");
}

void sslContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  // The control behind SSL_CTX_set_min_proto_version, through SSL_CTX_ctrl.
  EXPECT_EQ(SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION), 1);
  // The missing file makes this fail with 0 and leaves entries in the thread's error queue, which
  // is why the function ends by clearing it.
  EXPECT_EQ(SSL_CTX_use_certificate_chain_file(context, "/nonexistent/cert.pem"), 0);
  SSL* ssl = SSL_new(context);
  ASSERT_NE(ssl, nullptr);
  SSL_set_connect_state(ssl);
  EXPECT_NE(SSL_get0_param(ssl), nullptr);
  SSL_free(ssl);
  SSL_CTX_free(context);
  ERR_clear_error();
}

void xmppConnectionObject() {
  xmpp_initialize();
  // The two nulls choose the library's default memory functions and no logger.
  xmpp_ctx_t* context = xmpp_ctx_new(nullptr, nullptr);
  ASSERT_NE(context, nullptr);
  xmpp_conn_t* connection = xmpp_conn_new(context);
  ASSERT_NE(connection, nullptr);
  xmpp_conn_set_jid(connection, "alice@example.com");
  xmpp_conn_set_pass(connection, "secret");
  EXPECT_EQ(xmpp_conn_set_flags(connection, XMPP_CONN_FLAG_MANDATORY_TLS), 0);
  // No connect call is made, so the object must report itself as disconnected and unsecured
  // without any network being involved.
  EXPECT_TRUE(xmpp_conn_is_disconnected(connection));
  EXPECT_FALSE(xmpp_conn_is_secured(connection));
  // The connection belongs to the context, so it is released first.
  xmpp_conn_release(connection);
  xmpp_ctx_free(context);
}

void glibUri() {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri("/tmp/a b.pdf", nullptr, &error);
  ASSERT_NE(uri, nullptr);
  EXPECT_STREQ(uri, "file:///tmp/a%20b.pdf");
  g_free(uri);
  // Not an absolute path: refused with an error to free.
  EXPECT_EQ(g_filename_to_uri("relative.pdf", nullptr, &error), nullptr);
  ASSERT_NE(error, nullptr);
  g_error_free(error);
}

// Converts a NUL-terminated UTF-8 string of at most 64 UTF-16 units. A longer one sets an overflow
// status, which fails the check and yields an empty string. The check is an EXPECT because ASSERT
// can't be used in a function that returns a value.
std::u16string utf16(const char* utf8, int32_t* substitutions = nullptr) {
  std::u16string out(64, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8, -1, 0xFFFD, substitutions, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return out;
}

void icuCommonText() {
  // A failure already reported is passed on without loading anything.
  UErrorCode failed = U_ILLEGAL_ARGUMENT_ERROR;
  char16_t unused[4];
  // This call and the mapping check after it must stay ahead of any other ICU call in this
  // function, because the next successful one loads the library.
  EXPECT_EQ(u_strFromUTF8WithSub(unused, 4, nullptr, "a", 1, 0xFFFD, nullptr, &failed), nullptr);
  EXPECT_EQ(failed, U_ILLEGAL_ARGUMENT_ERROR);
  EXPECT_FALSE(mapped("libicuuc.so"));

  // A malformed byte becomes U+FFFD; ä stays one unit.
  int32_t substitutions = 0;
  // The input is one letter, one invalid byte and a two-byte character: 4 bytes become 3 units,
  // with one substitution counted.
  EXPECT_EQ(utf16("a\xFF\xC3\xA4", &substitutions), u"a\uFFFD\u00E4");
  EXPECT_EQ(substitutions, 1);
  UErrorCode status = U_ZERO_ERROR;
  // The final e of the second string is written as \x65 because a plain e after \x9F would be
  // taken as another hex digit of that escape.
  const std::u16string upper = utf16("STRASSE"), sharp = utf16("stra\xC3\x9F\x65"), other = utf16("strasse!");
  // Full case folding: ß folds to "ss".
  EXPECT_EQ(u_strCaseCompare(upper.data(), static_cast<int32_t>(upper.size()), sharp.data(),
                             static_cast<int32_t>(sharp.size()), U_FOLD_CASE_DEFAULT, &status),
            0);
  // Both fold to "strasse", but the second goes on with "!", so the shorter first string sorts
  // before it.
  EXPECT_LT(u_strCaseCompare(upper.data(), static_cast<int32_t>(upper.size()), other.data(),
                             static_cast<int32_t>(other.size()), U_FOLD_CASE_DEFAULT, &status),
            0);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  EXPECT_EQ(u_toupper('a'), 'A');
  EXPECT_EQ(u_toupper(0xFF), 0x178);  // ÿ's capital lies outside Latin-1
  EXPECT_TRUE(u_isWhitespace(0x2003));
  EXPECT_FALSE(u_isWhitespace('x'));
  EXPECT_STREQ(u_errorName(U_BUFFER_OVERFLOW_ERROR), "U_BUFFER_OVERFLOW_ERROR");
  EXPECT_NE(uloc_getDefault(), nullptr);
  EXPECT_TRUE(mapped("libicudata.so")) << "the character data came with it";
}

void icuCollationAndPinyin() {
  UErrorCode failed = U_ILLEGAL_ARGUMENT_ERROR;
  // As in the previous row, the call that carries an earlier failure comes first, while the
  // collation library can still be seen to be unmapped.
  EXPECT_EQ(ucol_open("", &failed), nullptr);
  EXPECT_EQ(failed, U_ILLEGAL_ARGUMENT_ERROR);
  EXPECT_FALSE(mapped("libicui18n.so"));

  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open("", &status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  ASSERT_NE(collator, nullptr);
  // Case is a third-level difference, so at secondary strength "apple" equals "Apple", while
  // different letters still decide the order.
  ucol_setStrength(collator, UCOL_SECONDARY);
  EXPECT_EQ(ucol_strcoll(collator, u"apple", -1, u"Apple", -1), UCOL_EQUAL);
  EXPECT_EQ(ucol_strcoll(collator, u"apple", -1, u"Banana", -1), UCOL_LESS);
  ucol_close(collator);

  // The two transforms run in sequence: the first turns the Han character into pinyin with a tone
  // mark, the second strips the mark, giving plain "zhong".
  UTransliterator* pinyin = utrans_openU(u"Han-Latin; Latin-ASCII", -1, UTRANS_FORWARD, nullptr, 0, nullptr, &status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  ASSERT_NE(pinyin, nullptr);
  char16_t text[16] = u"\u4E2D";  // 中
  // `length` is the text's length and `limit` the end of the range to convert. Both are updated by
  // the call: the 1 unit here grows to 5, within a capacity of 16.
  int32_t length = 1, limit = 1;
  utrans_transUChars(pinyin, text, &length, 16, 0, &limit, &status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  EXPECT_EQ(std::u16string(text, static_cast<size_t>(length)), u"zhong");
  // Too small a buffer for the result is reported, not overrun.
  char16_t small[2] = u"\u4E2D";
  // The successful call changed both values to fit its result, so they are set back to the single
  // input unit. The 5 units of the result can't fit the capacity of 2.
  length = 1;
  limit = 1;
  status = U_ZERO_ERROR;
  utrans_transUChars(pinyin, small, &length, 2, 0, &limit, &status);
  EXPECT_EQ(status, U_BUFFER_OVERFLOW_ERROR);
  utrans_close(pinyin);
}

// The handler's context argument is taken up by the parser, so the count is kept in a global,
// which is reset before the parse.
int gElements = 0;
// The context must be the parser itself, as the test arranges through userData. For the document
// used, `a` makes the count 1 and `b` makes it 2 and stops the parser, so `c` is not counted.
void countElement(void* context, const xmlChar*, const xmlChar**) {
  if (++gElements == 2) xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

void xmlDocumentAndPushParser() {
  const std::string xml = "<a x='1 &amp; 2'><b/><c/></a>";
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  xmlNodePtr root = xmlDocGetRootElement(doc);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "a");
  ASSERT_NE(root->properties, nullptr);
  // An attribute's value is stored as child nodes. The 1 asks for entities to be replaced, so `1
  // &amp; 2` comes back as `1 & 2` in a new string that the caller must free.
  xmlChar* value = xmlNodeListGetString(doc, root->properties->children, 1);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(value), "1 & 2");
  // Freed by the function libxml2's memory functions name (xmlFree is a
  // variable, which a stand-in cannot be).
  xmlFreeFunc release = nullptr;
  EXPECT_EQ(xmlMemGet(&release, nullptr, nullptr, nullptr), 0);
  ASSERT_NE(release, nullptr);
  release(value);
  xmlFreeDoc(doc);

  // Not well-formed: no document, and an error to read.
  const std::string broken = "<a><b></a>";
  // The two extra flags only silence the printed messages. The error is still recorded, and
  // xmlGetLastError reads it below.
  EXPECT_EQ(xmlReadMemory(broken.data(), static_cast<int>(broken.size()), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
            nullptr);
  const xmlError* error = xmlGetLastError();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->code, 0);

  // The push parser with an event handler, stopped from within it.
  xmlSAXHandler handler{};
  handler.initialized = 1;  // a first-version handler: plain element names
  handler.startElement = countElement;
  gElements = 0;
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(ctxt, nullptr);
  // The handler receives userData as its context, and countElement casts that to the parser in
  // order to stop it.
  ctxt->userData = ctxt;
  EXPECT_EQ(xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING), 0);
  // The whole document goes in as one final chunk. The result is not checked because a parse
  // stopped by its handler returns an error code.
  xmlParseChunk(ctxt, xml.data(), static_cast<int>(xml.size()), 1);
  EXPECT_EQ(gElements, 2) << "the third element is after the stop";
  // Freeing the parser context does not free a document it built, so that is released separately
  // and first.
  if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
  xmlFreeParserCtxt(ctxt);
  // Predefined entities are static data in the library, so there is nothing to free here.
  xmlEntityPtr amp = xmlGetPredefinedEntity(reinterpret_cast<const xmlChar*>("amp"));
  ASSERT_NE(amp, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(amp->content), "&");
}

// A one-page PDF whose page names a 30 x 20 picture, read as the whiteboard
// counts pictures: page, resources, the picture's dictionary and sizes.
void qpdfPictureSize() {
  // The stream is empty because only the dictionary is read: the sizes come from /Width and
  // /Height, not from picture data.
  const std::string image =
      "<< /Type /XObject /Subtype /Image /Width 30 /Height 20 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /Length 0 >>\nstream\n\nendstream";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /Im 4 0 R >> >> >>", image};
  const std::string pdf = testsupport::pdfOf(objects);

  qpdf_data q = qpdf_init();
  ASSERT_NE(q, nullptr);
  qpdf_silence_errors(q);
  qpdf_set_suppress_warnings(q, QPDF_TRUE);
  qpdf_set_attempt_recovery(q, QPDF_TRUE);
  // The result is a set of bits, so masking with QPDF_ERRORS lets warnings through and fails on
  // errors alone. qpdf reads objects from `pdf` on demand, so the string must outlive `q`.
  EXPECT_EQ(qpdf_read_memory(q, "test", pdf.data(), pdf.size(), nullptr) & QPDF_ERRORS, 0);
  EXPECT_FALSE(qpdf_has_error(q));
  ASSERT_EQ(qpdf_get_num_pages(q), 1);
  qpdf_oh page = qpdf_get_page_n(q, 0);
  qpdf_oh xobjects = qpdf_oh_get_key(q, qpdf_oh_get_key(q, page, "/Resources"), "/XObject");
  ASSERT_TRUE(qpdf_oh_is_dictionary(q, xobjects));
  // The position of the key walk is kept inside `q`, not in a separate object, so one walk has to
  // finish before another starts.
  qpdf_oh_begin_dict_key_iter(q, xobjects);
  ASSERT_TRUE(qpdf_oh_dict_more_keys(q));
  EXPECT_STREQ(qpdf_oh_dict_next_key(q), "/Im");
  EXPECT_FALSE(qpdf_oh_dict_more_keys(q));
  qpdf_oh picture = qpdf_oh_get_key_if_dict(q, xobjects, "/Im");
  ASSERT_TRUE(qpdf_oh_is_stream(q, picture));
  EXPECT_EQ(qpdf_oh_get_object_id(q, picture), 4);
  qpdf_oh dict = qpdf_oh_get_dict(q, picture);
  EXPECT_TRUE(qpdf_oh_is_name_and_equals(q, qpdf_oh_get_key(q, dict, "/Subtype"), "/Image"));
  ASSERT_TRUE(qpdf_oh_is_number(q, qpdf_oh_get_key(q, dict, "/Width")));
  EXPECT_EQ(qpdf_oh_get_numeric_value(q, qpdf_oh_get_key(q, dict, "/Width")), 30.0);
  EXPECT_EQ(qpdf_oh_get_numeric_value(q, qpdf_oh_get_key(q, dict, "/Height")), 20.0);
  EXPECT_FALSE(qpdf_oh_is_array(q, dict));
  EXPECT_EQ(qpdf_oh_get_object_id(q, qpdf_get_root(q)), 1);
  // /Size is one more than the highest object number: objects 1 to 4 plus the reserved entry 0
  // make 5.
  EXPECT_EQ(qpdf_oh_get_numeric_value(q, qpdf_oh_get_key_if_dict(q, qpdf_get_trailer(q), "/Size")), 5.0);
  qpdf_oh box = qpdf_oh_get_key(q, page, "/MediaBox");
  ASSERT_TRUE(qpdf_oh_is_array(q, box));
  ASSERT_EQ(qpdf_oh_get_array_n_items(q, box), 4);
  // Array items count from 0, so item 2 of [0 0 100 100] is the right edge.
  EXPECT_EQ(qpdf_oh_get_numeric_value(q, qpdf_oh_get_array_item(q, box, 2)), 100.0);
  qpdf_oh_release_all(q);
  qpdf_cleanup(&q);

  // A stray byte in the picture's dictionary: a warning that says where.
  const std::string broken = testsupport::pdfOf({objects[0], objects[1], objects[2], "<<[" + image.substr(2)});
  qpdf_data hurt = qpdf_init();
  ASSERT_NE(hurt, nullptr);
  qpdf_silence_errors(hurt);
  qpdf_set_suppress_warnings(hurt, QPDF_TRUE);
  qpdf_set_attempt_recovery(hurt, QPDF_TRUE);
  qpdf_read_memory(hurt, "test", broken.data(), broken.size(), nullptr);
  // qpdf parses an object when it is first needed. Asking for the type of object 4 forces that and
  // so raises the warning; the answer itself is not used.
  qpdf_oh_is_null(hurt, qpdf_get_object_by_id(hurt, 4, 0));
  ASSERT_TRUE(qpdf_more_warnings(hurt));
  const unsigned long long at = qpdf_get_error_file_position(hurt, qpdf_next_warning(hurt));
  EXPECT_GT(at, broken.find("4 0 obj"));
  // The search for "endobj" starts at object 4 because the objects before it end with the same
  // word. The position must lie between the two marks.
  EXPECT_LT(at, broken.find("endobj", broken.find("4 0 obj")));
  qpdf_cleanup(&hurt);

  // Not a PDF: an error with its text, no pages.
  qpdf_data bad = qpdf_init();
  ASSERT_NE(bad, nullptr);
  qpdf_silence_errors(bad);
  qpdf_set_suppress_warnings(bad, QPDF_TRUE);
  EXPECT_NE(qpdf_read(bad, "/nonexistent/none.pdf", nullptr) & QPDF_ERRORS, 0);
  ASSERT_TRUE(qpdf_has_error(bad));
  // Fetching the error also clears it from `bad`, so it is kept in a variable for the text call
  // below.
  qpdf_error error = qpdf_get_error(bad);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(qpdf_get_error_full_text(bad, error)).find("none.pdf"), std::string::npos);
  qpdf_cleanup(&bad);
  // qpdf_cleanup takes the address of the handle and sets it to null after freeing it.
  EXPECT_EQ(bad, nullptr);
}

// One library and the function that makes the first call into it. `firstUse` must make that call
// itself, because the test checks the mapping just before and just after it.
struct Row {
  const char* library;  // part of the mapped file's name
  std::function<void()> firstUse;
};

TEST(LazyStartLibraries, EachLoadsOnFirstCallAndWorks) {
  const Row rows[] = {
      {"libgsm.so", gsmRoundTrip},
      {"libbcg729.so", g729RoundTrip},
      {"libspeex.so", speexRoundTrip},
      {"libspeexdsp.so", resample},
      {"libopus.so", opusRoundTrip},
      {"libvpx.so", vp8RoundTrip},
      {"libpng16.so", pngRoundTrip},
      {"libjpeg.so", jpegRoundTrip},
      {"libcrypto.so", cryptoRandomAndErrors},
      {"libssl.so", sslContext},
      {"libstrophe.so", xmppConnectionObject},
      {"libglib-2.0.so", glibUri},
      {"libicuuc.so", icuCommonText},
      {"libicui18n.so", icuCollationAndPinyin},
      {"libxml2.so", xmlDocumentAndPushParser},
      {"libqpdf.so", qpdfPictureSize},
  };
  // Loaded libraries stay visible to the whole process, so each row depends on those before it. A
  // new row must come before any row whose library pulls its own in, or the first check fails.
  for (const Row& row : rows) {
    // The trace adds the library's name to failures reported inside `firstUse`, which do not
    // otherwise say which row was running.
    SCOPED_TRACE(row.library);
    EXPECT_FALSE(mapped(row.library)) << "mapped before its first call";
    row.firstUse();
    EXPECT_TRUE(mapped(row.library)) << "not loaded by its first call";
  }
}

}  // namespace
