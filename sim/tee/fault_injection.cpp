// SPDX-License-Identifier: BSD-2-Clause
#include "fault_injection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace norv_sim_tee {
namespace {

// Turns a text of fault rules into FailRule entries and hands out the planned failures call by
// call. parse_fail_rules splits the text at semicolons, and parse_rule reads each item with the
// number helpers and the name table here. FailRules keeps the rules in the order added, and take()
// uses up the first that fits.
struct CallName {
    const char *name;
    Call call;
};
constexpr CallName kCallNames[] = {
    {"initialize", Call::Initialize},
    {"open_session", Call::OpenSession},
    {"invoke", Call::Invoke},
    {"register", Call::Register},
};

std::string trim(const std::string &s) {
    const size_t b = s.find_first_not_of(" \t\n");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t\n");
    return s.substr(b, e - b + 1);
}

// A minus sign is refused because strtoull would wrap it to a large value. Base 0 reads 0x10 as 16
// and 010 as 8.
bool parse_u32(const std::string &text, uint32_t *out) {
    const std::string t = trim(text);
    if (t.empty() || t[0] == '-') return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(t.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool parse_i64(const std::string &text, int64_t *out) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

// Yields -1 for no limit, otherwise a count; 0 is accepted here and dropped later by
// FailRules::add.
bool parse_times(const std::string &text, int *out) {
    const std::string t = trim(text);
    if (t == "always") {
        *out = -1;
        return true;
    }
    if (t == "once") {
        *out = 1;
        return true;
    }
    int64_t v = 0;
    if (!parse_i64(t, &v) || v < -1 || v > INT32_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

// Reads "call[/cmd]=result,origin[,times]". For example "invoke/3=0x10,4,always" gives command 3,
// result 16, origin 4 and times -1; without the last field the rule works once.
bool parse_rule(const std::string &text, FailRule *rule) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    std::string target = trim(text.substr(0, eq));
    const size_t slash = target.find('/');
    if (slash != std::string::npos) {
        if (!parse_i64(target.substr(slash + 1), &rule->cmd) || rule->cmd < -1 || rule->cmd > UINT32_MAX)
            return false;
        target = trim(target.substr(0, slash));
    }
    if (!call_from_name(target.c_str(), &rule->call)) return false;
    // Only invoke carries a command number, so "register/3" is an error.
    if (slash != std::string::npos && rule->call != Call::Invoke) return false;

    std::vector<std::string> fields;
    const std::string rest = text.substr(eq + 1);
    size_t pos = 0;
    for (;;) {
        const size_t comma = rest.find(',', pos);
        fields.push_back(rest.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    // An empty field still counts, so "1,2," has three and fails on the empty times.
    if (fields.size() < 2 || fields.size() > 3) return false;
    if (!parse_u32(fields[0], &rule->result) || !parse_u32(fields[1], &rule->origin)) return false;
    rule->times = 1;
    return fields.size() < 3 || parse_times(fields[2], &rule->times);
}

}  // namespace

bool call_from_name(const char *name, Call *out) {
    if (name == nullptr) return false;
    for (const CallName &c : kCallNames) {
        if (std::strcmp(c.name, name) == 0) {
            *out = c.call;
            return true;
        }
    }
    return false;
}

bool parse_fail_rules(const char *text, std::vector<FailRule> *out) {
    if (text == nullptr) return false;
    // Collected apart so that one bad rule leaves *out untouched.
    std::vector<FailRule> rules;
    const std::string all(text);
    size_t pos = 0;
    for (;;) {
        const size_t semi = all.find(';', pos);
        const std::string item = trim(all.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos));
        // Blank items are skipped, which allows a trailing semicolon.
        if (!item.empty()) {
            FailRule rule;
            if (!parse_rule(item, &rule)) return false;
            rules.push_back(rule);
        }
        if (semi == std::string::npos) break;
        pos = semi + 1;
    }
    out->insert(out->end(), rules.begin(), rules.end());
    return true;
}

void FailRules::add(const FailRule &rule) {
    // A rule with times 0 would never be counted down in take() and so would match without end.
    if (rule.times != 0) rules_.push_back(rule);
}

bool FailRules::take(Call call, uint32_t cmd, uint32_t *result, uint32_t *origin) {
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (it->call != call) continue;
        // A negative cmd in the rule matches each command.
        if (call == Call::Invoke && it->cmd >= 0 && static_cast<uint32_t>(it->cmd) != cmd) continue;
        *result = it->result;
        *origin = it->origin;
        // A rule with times 2 fires twice and is then erased, while -1 is never counted down.
        // Erasing invalidates the iterator, so the loop must end here.
        if (it->times > 0 && --it->times == 0) rules_.erase(it);
        return true;
    }
    return false;
}

}  // namespace norv_sim_tee
