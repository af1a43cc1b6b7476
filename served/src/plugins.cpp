// SPDX-License-Identifier: Apache-2.0
#include "served/plugins.hpp"

#include <ctime>
#include <iostream>
#include <string>

#include "served/methods.hpp"

namespace served::plugin {

void access_log(response& res, request& req) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%d/%b/%Y:%H:%M:%S %z", &local);

  std::string line;
  line.reserve(128 + req.url().URI().size());
  line += req.source().empty() ? "-" : req.source();
  line += " - - [";
  line += stamp;
  line += "] \"";
  line += method_to_string(req.method());
  line += ' ';
  line += req.url().URI();
  line += ' ';
  line += req.HTTP_version();
  line += "\" ";
  line += std::to_string(res.status());
  line += ' ';
  line += res.body().empty() ? std::string("-") : std::to_string(res.body().size());
  line += '\n';
  // One write per line keeps lines of concurrent requests whole.
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.flush();
}

}  // namespace served::plugin
