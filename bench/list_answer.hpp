#pragma once
// The list_users answer the list benchmarks serve, so that their figures are of the same
// text: `users` users with every member the text layout shows.
#include <string>

namespace velk::bench {

inline std::string list_users_answer(int users) {
  std::string result = R"({"jsonrpc":"2.0","id":1,"result":[)";
  for (int i = 0; i < users; ++i) {
    const std::string n = std::to_string(i);
    if (i) result += ',';
    result += R"({"user_id":"@user)" + n + R"(:bench.example.org","displayname":"Bench User )" + n +
              R"(","is_admin":)" + (i % 50 == 0 ? "true" : "false") + R"(,"deactivated":)" +
              (i % 17 == 0 ? "true" : "false") + R"(,"creation_ts":)" +
              std::to_string(1700000000 + i) + "}";
  }
  result += "]}";
  return result;
}

}  // namespace velk::bench
