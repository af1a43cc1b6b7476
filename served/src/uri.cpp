#include "served/uri.hpp"

#include <string_view>
#include <utility>

namespace served {

uri::uri(std::string target) : target_(std::move(target)) {
  std::string_view rest = target_;
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    query_.assign(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (!rest.empty() && rest.front() != '/') {
    const auto scheme_end = rest.find("://");
    if (scheme_end != std::string_view::npos) {
      rest.remove_prefix(scheme_end + 3);
      const auto slash = rest.find('/');
      rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
  }
  path_.assign(rest);
}

}  // namespace served
