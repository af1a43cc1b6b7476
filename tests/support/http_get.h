// One plain HTTP GET from a test, for what the client library does not show: status codes,
// content types and error bodies.
#ifndef KD_DM_TESTS_SUPPORT_HTTP_GET_H_
#define KD_DM_TESTS_SUPPORT_HTTP_GET_H_

#include <curl/curl.h>

#include <stdexcept>
#include <string>

namespace kd_test {

struct HttpReply {
  long status = 0;
  std::string content_type;
  std::string body;
};

inline HttpReply HttpGet(const std::string& url, const char* method = "GET") {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char* data, std::size_t size, std::size_t count, void* body) {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
      });
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    reply.content_type = type != nullptr ? type : "";
  }
  curl_easy_cleanup(curl);
  if (code != CURLE_OK)
    throw std::runtime_error(std::string("GET ") + url + ": " + curl_easy_strerror(code));
  return reply;
}

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_HTTP_GET_H_
