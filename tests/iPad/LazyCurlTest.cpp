// The application's stand-ins for libcurl: the library is not mapped until
// the first call, and an exchange through the multi interface then works,
// with options of each argument type (a number, a string, a callback and
// its data, a large size) and answers read back through getinfo.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "tests/support/MappedLibraries.h"

namespace {

using testsupport::mapped;

size_t collect(char* data, size_t size, size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

TEST(LazyCurl, LoadsOnFirstCallAndCarriesAnExchange) {
  EXPECT_FALSE(mapped("libcurl.so"));
  std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("lazy-curl-" + std::to_string(getpid()) + ".txt");
  std::ofstream(file) << "twelve bytes";
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  EXPECT_TRUE(mapped("libcurl.so"));

  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  std::string body;
  std::string url = "file://" + file.string();
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(1 << 20)), CURLE_OK);
  curl_slist* headers = curl_slist_append(nullptr, "X-Test: 1");
  ASSERT_NE(headers, nullptr);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers), CURLE_OK);

  CURLM* multi = curl_multi_init();
  ASSERT_NE(multi, nullptr);
  ASSERT_EQ(curl_multi_add_handle(multi, easy), CURLM_OK);
  int running = 1;
  for (int round = 0; running && round < 1000; ++round) {
    ASSERT_EQ(curl_multi_perform(multi, &running), CURLM_OK);
    if (running) {
      ASSERT_EQ(curl_multi_poll(multi, nullptr, 0, 10, nullptr), CURLM_OK);
    }
  }
  int left = 0;
  CURLMsg* done = curl_multi_info_read(multi, &left);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->data.result, CURLE_OK) << curl_easy_strerror(done->data.result);
  EXPECT_EQ(body, "twelve bytes");
  curl_off_t size = 0;
  EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &size), CURLE_OK);
  EXPECT_EQ(size, 12);
  EXPECT_EQ(curl_multi_wakeup(multi), CURLM_OK);
  EXPECT_EQ(curl_multi_remove_handle(multi, easy), CURLM_OK);
  EXPECT_EQ(curl_multi_cleanup(multi), CURLM_OK);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  std::filesystem::remove(file);
}

}  // namespace
