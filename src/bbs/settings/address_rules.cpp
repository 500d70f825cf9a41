#include "bbs/settings/address_rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "formats/quoting.h"

namespace {

constexpr auto kMinute = std::chrono::minutes(1);

// A message quoting a line of a file that may not be a rules file at all:
// its control bytes as \xHH, so that the message cannot drive a terminal.
std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += HexEscape(byte);
    } else {
      out += c;
    }
  }
  return out;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// The line's words, its comment left out.
std::vector<std::string_view> Words(std::string_view line) {
  line = line.substr(0, line.find('#'));
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    std::size_t start = at;
    while (at < line.size() && !IsBlank(line[at])) ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

// One line's rules, appended to `rules`; false with `problem`.
bool ParseRuleLine(std::string_view line, int lineNumber, std::vector<AddressRule>& rules,
                   std::string& problem) {
  std::vector<std::string_view> words = Words(line);
  if (words.empty()) return true;
  AddressRule rule;
  rule.line = lineNumber;
  if (words[0] == "allow") {
    rule.verdict = RuleVerdict::kAllow;
  } else if (words[0] == "deny") {
    rule.verdict = RuleVerdict::kDeny;
  } else {
    problem = "\"" + std::string(words[0]) + "\" is not allow or deny";
    return false;
  }
  if (words.size() == 1) {
    problem = std::string(words[0]) + " needs an address, a prefix ADDRESS/BITS or all";
    return false;
  }
  for (std::size_t i = 1; i < words.size(); ++i) {
    AddressRule target = rule;
    if (words[i] == "all") {
      target.all = true;
    } else if (!ParseAddressPrefix(words[i], target.prefix, problem)) {
      // A bad address names itself; a bad length needs the whole word.
      if (words[i].find('/') != std::string_view::npos) {
        problem = "\"" + std::string(words[i]) + "\": " + problem;
      }
      return false;
    }
    rules.push_back(target);
  }
  return true;
}

// The address as one key whichever way it is written: its 16 bytes, IPv4
// as IPv4-mapped IPv6; text that is no IP address stays itself.
std::string AddressKey(std::string_view address) {
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  std::string text(address);
  unsigned char bytes[16] = {};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    bytes[10] = 0xff;
    bytes[11] = 0xff;
    std::memcpy(bytes + 12, &v4, 4);
    return "a" + std::string(reinterpret_cast<const char*>(bytes), 16);
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
    return "a" + std::string(reinterpret_cast<const char*>(bytes), 16);
  }
  return "t" + text;
}

}  // namespace

bool ParseAddressRules(std::string_view text, std::string_view name, AddressRules& rules,
                       std::string& error) {
  std::vector<AddressRule> result;
  int lineNumber = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    std::string problem;
    if (!ParseRuleLine(line, lineNumber, result, problem)) {
      error = std::string(name) + " line " + std::to_string(lineNumber) + ": " + Printable(problem);
      return false;
    }
  }
  rules.rules = std::move(result);
  return true;
}

bool LoadAddressRules(const std::filesystem::path& file, AddressRules& rules, std::string& error) {
  std::error_code ignored;
  if (std::filesystem::is_directory(file, ignored)) {
    error = "cannot read " + file.string() + ": it is a directory";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = "cannot read " + file.string();
    return false;
  }
  return ParseAddressRules(text.str(), file.string(), rules, error);
}

const AddressRule* FirstMatchingRule(const AddressRules& rules, std::string_view address) {
  for (const AddressRule& rule : rules.rules) {
    if (rule.all || PrefixMatches(rule.prefix, address)) return &rule;
  }
  return nullptr;
}

RuleVerdict Judge(const AddressRules& rules, std::string_view address) {
  const AddressRule* rule = FirstMatchingRule(rules, address);
  return rule == nullptr ? RuleVerdict::kAllow : rule->verdict;
}

CallRateLimit::CallRateLimit(int callsPerMinute, std::size_t maxAddresses)
    : callsPerMinute_(callsPerMinute), maxAddresses_(std::max<std::size_t>(1, maxAddresses)) {}

bool CallRateLimit::Admit(std::string_view address, Clock::time_point now) {
  if (callsPerMinute_ <= 0) return true;
  if (now - lastSweep_ >= kMinute) ForgetIdle(now);
  std::string key = AddressKey(address);
  auto found = calls_.find(key);
  if (found == calls_.end()) {
    if (calls_.size() >= maxAddresses_) {
      ForgetIdle(now);
      if (calls_.size() >= maxAddresses_) ForgetOldest();
    }
    found = calls_.emplace(std::move(key), std::deque<Clock::time_point>()).first;
  }
  std::deque<Clock::time_point>& times = found->second;
  while (!times.empty() && now - times.front() >= kMinute) times.pop_front();
  if (times.size() >= static_cast<std::size_t>(callsPerMinute_)) return false;
  times.push_back(now);
  return true;
}

void CallRateLimit::ForgetIdle(Clock::time_point now) {
  std::erase_if(calls_, [now](const auto& entry) {
    return entry.second.empty() || now - entry.second.back() >= kMinute;
  });
  lastSweep_ = now;
}

void CallRateLimit::ForgetOldest() {
  auto oldest = std::min_element(calls_.begin(), calls_.end(), [](const auto& a, const auto& b) {
    return a.second.back() < b.second.back();
  });
  if (oldest != calls_.end()) calls_.erase(oldest);
}
