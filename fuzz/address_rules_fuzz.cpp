// The address rules file and the address prefixes it is made of, on text of
// any content.
//
// Prefixes: each blank-separated word of the input read as ADDRESS[/BITS]
// either is refused with a problem, the prefix left as it was, or gives a
// prefix of 0 to 128 bits (an IPv4 one from 96, kept as IPv4-mapped IPv6)
// with no bit set past its length, which matches its own address text.
//
// Rules: the input read as a rules file either is refused with one line
// naming the file and the first line it cannot take (the lines before it are
// taken, and that line alone is refused), without a control character, the
// rules left as they were, or gives rules read from the file's lines in
// order. Every rule's prefix, written back as an address, is matched by that
// rule or by one before it, and the verdict is that rule's; an IPv4 prefix
// is matched the same as dotted IPv4 and as IPv4-mapped IPv6. Every word of
// the input, judged as an address, meets an "all" rule no later than the
// first one.

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/settings/address_prefix.h"
#include "bbs/settings/address_rules.h"

namespace {

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of(" \t\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

bool SamePrefix(const AddressPrefix& a, const AddressPrefix& b) {
  return a.bytes == b.bytes && a.bits == b.bits;
}

bool IsMappedIpv4(const AddressPrefix& prefix) {
  for (std::size_t i = 0; i < 10; ++i) {
    if (prefix.bytes[i] != 0) return false;
  }
  return prefix.bytes[10] == 0xff && prefix.bytes[11] == 0xff;
}

void CheckPrefix(std::string_view word) {
  AddressPrefix prefix;
  prefix.bits = 7;
  prefix.bytes[0] = 0x5a;
  const AddressPrefix before = prefix;
  std::string problem;
  if (!ParseAddressPrefix(word, prefix, problem)) {
    if (problem.empty() || !SamePrefix(prefix, before)) std::abort();
    return;
  }
  if (prefix.bits < 0 || prefix.bits > 128) std::abort();
  for (int bit = prefix.bits; bit < 128; ++bit) {
    if ((prefix.bytes[bit / 8] & (0x80u >> (bit % 8))) != 0) std::abort();
  }
  std::string_view address = word.substr(0, word.find('/'));
  // Only IPv6 is written with colons.
  if (address.find(':') == std::string_view::npos && (prefix.bits < 96 || !IsMappedIpv4(prefix))) {
    std::abort();
  }
  if (!PrefixMatches(prefix, address)) std::abort();
}

// The line an error names is the first that cannot be taken: the lines
// before it are taken, and it is refused on its own.
void CheckFirstBadLine(std::string_view text, const std::string& error) {
  constexpr std::string_view kLead = "rules.txt line ";
  std::size_t bad = 0, at = kLead.size();
  for (; at < error.size() && error[at] >= '0' && error[at] <= '9'; ++at) {
    bad = bad * 10 + static_cast<std::size_t>(error[at] - '0');
  }
  if (bad < 1 || !std::string_view(error).substr(at).starts_with(": ")) std::abort();
  std::size_t start = 0;
  for (std::size_t line = 1; line < bad; ++line) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) std::abort();
    ++start;
  }
  AddressRules rules;
  std::string ignored;
  if (!ParseAddressRules(text.substr(0, start), "rules.txt", rules, ignored)) std::abort();
  std::string_view line = text.substr(start, text.find('\n', start) - start);
  if (ParseAddressRules(line, "rules.txt", rules, ignored)) std::abort();
}

// Which rule `address` meets first, as an index, or the rules' count when none.
std::size_t FirstIndex(const AddressRules& rules, std::string_view address) {
  const AddressRule* rule = FirstMatchingRule(rules, address);
  if (rule == nullptr) {
    if (Judge(rules, address) != RuleVerdict::kAllow) std::abort();
    return rules.rules.size();
  }
  if (Judge(rules, address) != rule->verdict) std::abort();
  return static_cast<std::size_t>(rule - rules.rules.data());
}

void CheckRules(std::string_view text) {
  AddressRules rules;
  AddressRule kept;
  kept.verdict = RuleVerdict::kDeny;
  kept.all = true;
  kept.line = 99;
  rules.rules.push_back(kept);
  std::string error;
  if (!ParseAddressRules(text, "rules.txt", rules, error)) {
    if (!error.starts_with("rules.txt line ")) std::abort();
    for (char c : error) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    }
    if (rules.rules.size() != 1 || rules.rules[0].line != 99 || !rules.rules[0].all) std::abort();
    CheckFirstBadLine(text, error);
    return;
  }
  int lines = 1;
  for (char c : text) lines += c == '\n';
  int lastLine = 1;
  std::size_t firstAll = rules.rules.size();
  for (std::size_t i = 0; i < rules.rules.size(); ++i) {
    const AddressRule& rule = rules.rules[i];
    if (rule.line < lastLine || rule.line > lines) std::abort();
    lastLine = rule.line;
    if (rule.all) {
      if (firstAll == rules.rules.size()) firstAll = i;
      continue;
    }
    char written[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, rule.prefix.bytes.data(), written, sizeof written);
    std::size_t first = FirstIndex(rules, written);
    if (first > i) std::abort();
    if (IsMappedIpv4(rule.prefix)) {
      char dotted[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, rule.prefix.bytes.data() + 12, dotted, sizeof dotted);
      if (FirstIndex(rules, dotted) != first) std::abort();
      std::string mapped = "::ffff:" + std::string(dotted);
      if (FirstIndex(rules, mapped) != first) std::abort();
      if (FirstIndex(rules, "[" + mapped + "]") != first) std::abort();
    }
  }
  for (std::string_view word : Words(text)) {
    if (FirstIndex(rules, word) > firstAll) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view word : Words(text)) CheckPrefix(word);
  CheckRules(text);
  return 0;
}
