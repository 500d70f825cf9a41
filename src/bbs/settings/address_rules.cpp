/*
 * Reads allow and deny lines into one flat list of rules and judges an address by walking it. The
 * text is cut into lines, each line into words, and each target on a line becomes a rule of its
 * own, so the list's order alone decides which rule wins. Parsing gathers the rules aside and
 * replaces the caller's list only once the whole text has been taken, so a faulty file leaves the
 * earlier rules in place.
 */
#include "bbs/settings/address_rules.h"

#include "bbs/settings/host_settings.h"
#include "formats/quoting.h"

namespace {

bool IsBlank(char c) {
  // A carriage return counts as blank, so lines ending in CR LF give the same words.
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
    problem = Quoted(words[0]) + " is not allow or deny";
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
        problem = Quoted(words[i]) + ": " + problem;
      }
      return false;
    }
    rules.push_back(target);
  }
  return true;
}

}  // namespace

bool ParseAddressRules(std::string_view text, std::string_view name, AddressRules& rules,
                       std::string& error) {
  std::vector<AddressRule> result;
  int lineNumber = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // An empty view ends the loop, so a newline at the end of the text does not count as a further
    // line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    std::string problem;
    if (!ParseRuleLine(line, lineNumber, result, problem)) {
      error = std::string(name) + " line " + std::to_string(lineNumber) + ": " + problem;
      return false;
    }
  }
  rules.rules = std::move(result);
  return true;
}

bool LoadAddressRules(const std::filesystem::path& file, AddressRules& rules, std::string& error) {
  std::string text;
  return ReadSettingsText(file, text, error) &&
         ParseAddressRules(text, file.string(), rules, error);
}

// The pointer goes into `rules` and holds only until that list is changed or destroyed.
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
