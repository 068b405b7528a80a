// The adapter rule, read with the syntax udev uses (udev(7)): every line a
// comma-separated list of KEY[{name}] OPERATOR "value"; match keys take == or
// !=, assignments take = += -= :=, every GOTO has its LABEL. udev itself
// cannot run here, so this reader stands in for its rule parser.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One KEY{name} OP "value" item, with braces and quotes stripped; name stays empty when the key
// had no braces, which is why Find is asked for "" on plain keys. A Rule holds one line's pairs in
// file order. Blank and comment lines yield no Rule, so rules[0] is the first effective line, not
// the first line of the text.
struct Pair {
    std::string key, name, op, value;
};
using Rule = std::vector<Pair>;

// Parses a rules file; on a fault returns false and says where in `error`.
bool ParseRules(const std::string& text, std::vector<Rule>& rules, std::string& error)
{
    static const std::set<std::string> matchOnly = {
        "ACTION",  "DEVPATH", "KERNEL", "KERNELS", "SUBSYSTEM", "SUBSYSTEMS", "DRIVER",
        "DRIVERS", "ATTRS",   "TAGS",   "TEST",    "PROGRAM",   "RESULT",     "CONST"};
    static const std::set<std::string> assignOnly = {"OWNER", "GROUP",  "MODE",    "LABEL",   "GOTO",
                                                     "RUN",   "IMPORT", "OPTIONS", "SECLABEL"};
    static const std::set<std::string> either = {"NAME", "SYMLINK", "ATTR", "SYSCTL", "ENV", "TAG"};
    // Cuts across the three sets above: a key listed here must carry a {name}, and a key not
    // listed must not.
    static const std::set<std::string> named = {"ATTR", "ATTRS", "SYSCTL", "ENV", "IMPORT", "SECLABEL"};
    // KEY, an optional {name}, the operator, the quoted value, then a comma or the end.
    static const std::regex pair(
        R"re(^\s*([A-Z_]+)(\{([^}]+)\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,|$))re");

    std::istringstream in(text);
    std::string line;
    // Collected over the whole text and compared only after the last line, because a GOTO normally
    // stands before its LABEL.
    std::set<std::string> labels, gotos;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = "line " + std::to_string(number) + ": ";
        const auto first = line.find_first_not_of(" \t");
        // The npos test has to come first, since a blank line has no character at `first` to look
        // at.
        if (first == std::string::npos || line[first] == '#') continue;
        Rule rule;
        std::string rest = line.substr(first);
        std::smatch m;
        while (!rest.empty()) {
            // The pattern is anchored at the start, so nothing can be skipped to reach a later
            // pair. With a missing comma, as in SUBSYSTEM=="tty" TAG+="uaccess", the text after
            // the closing quote is neither a comma nor the end, and the match fails.
            if (!std::regex_search(rest, m, pair)) {
                error = where + "not KEY OP \"value\": " + rest;
                return false;
            }
            // Group 2 is the name with its braces and is passed over; group 3 gives an empty
            // string when there were none.
            Pair p{m[1], m[3], m[4], m[5]};
            const bool isMatch = p.op == "==" || p.op == "!=";
            if (matchOnly.count(p.key) == 0 && assignOnly.count(p.key) == 0 && either.count(p.key) == 0) {
                error = where + "unknown key " + p.key;
                return false;
            }
            if ((matchOnly.count(p.key) != 0 && !isMatch) || (assignOnly.count(p.key) != 0 && isMatch)) {
                error = where + "operator " + p.op + " does not fit " + p.key;
                return false;
            }
            // Comparing the two conditions with != catches both faults at once: a required name
            // left out, and a name where none belongs.
            if ((named.count(p.key) != 0) != !p.name.empty()) {
                error = where + p.key + (p.name.empty() ? " needs" : " takes no") + " {name}";
                return false;
            }
            if (p.key == "LABEL") labels.insert(p.value);
            if (p.key == "GOTO") gotos.insert(p.value);
            rule.push_back(p);
            // The match refers into `rest`, so the pair's strings were copied out before this
            // replaces it. For SUBSYSTEM!="tty", GOTO="nowhere" the first pass leaves
            // GOTO="nowhere" with its leading space, and the second leaves nothing, which ends the
            // loop.
            rest = m.suffix();
        }
        rules.push_back(rule);
    }
    // Only this direction is checked; a LABEL that no GOTO names is accepted.
    for (const auto& target : gotos) {
        if (labels.count(target) == 0) {
            error = "GOTO without its LABEL: " + target;
            return false;
        }
    }
    return true;
}

// Returns the first pair that matches key, name and operator exactly, or null. The pointer is into
// `rule` and lasts only while that vector is unchanged.
const Pair* Find(const Rule& rule, const std::string& key, const std::string& name, const std::string& op)
{
    for (const auto& p : rule)
        if (p.key == key && p.name == name && p.op == op) return &p;
    return nullptr;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(UdevRuleTest, ReaderRefusesTheFaultsItLooksFor)
{
    // Only the refusal is checked, not the message, so each text should hold a single fault. That
    // is why the GOTO=="end" case also supplies its LABEL: without it, the missing label alone
    // could cause the refusal.
    const struct {
        const char* what;
        const char* text;
    } cases[] = {
        {"assignment on a match key", R"(ATTRS{idVendor}="1a86", TAG+="uaccess")"},
        {"match on an assignment key", R"(SUBSYSTEM=="tty", GOTO=="end")"
                                       "\nLABEL=\"end\""},
        {"value without quotes", R"(SUBSYSTEM==tty, TAG+="uaccess")"},
        {"unknown key", R"(ATTR{idVendor}=="1a86", TAGG+="uaccess")"},
        {"ENV without its name", R"(SUBSYSTEM=="tty", ENV="1")"},
        {"missing comma", R"(SUBSYSTEM=="tty" TAG+="uaccess")"},
        {"GOTO to no label", R"(SUBSYSTEM!="tty", GOTO="nowhere")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Rule> rules;
        std::string error;
        EXPECT_FALSE(ParseRules(c.text, rules, error));
    }
}

TEST(UdevRuleTest, AdaptersGetSeatAccessAndNoModemManager)
{
    std::vector<Rule> rules;
    std::string error;
    const std::string text = ReadFile(UDEV_RULE);
    // Empty text parses successfully into no rules, so an unreadable file has to be caught here.
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(ParseRules(text, rules, error)) << error;

    // Only tty devices, and not while they go away.
    ASSERT_GE(rules.size(), 2u);
    EXPECT_NE(Find(rules[0], "ACTION", "", "=="), nullptr);
    EXPECT_EQ(Find(rules[1], "SUBSYSTEM", "", "!=")->value, "tty");

    const std::set<std::pair<std::string, std::string>> chips = {
        {"1a86", "7523"}, {"1a86", "5523"}, {"10c4", "ea60"},
        {"0403", "6001"}, {"0403", "6015"}, {"067b", "2303"},
    };
    std::set<std::pair<std::string, std::string>> granted;
    const std::regex hexId("[0-9a-f]{4}");  // sysfs shows ids in lower case; matches are exact
    for (const auto& rule : rules) {
        const Pair* vendor = Find(rule, "ATTRS", "idVendor", "==");
        const Pair* product = Find(rule, "ATTRS", "idProduct", "==");
        // Lines that name neither id, such as guards and labels, are not adapter rules; a line
        // with just one of the two fails below.
        if (vendor == nullptr && product == nullptr) continue;
        ASSERT_TRUE(vendor != nullptr && product != nullptr);
        EXPECT_TRUE(std::regex_match(vendor->value, hexId) && std::regex_match(product->value, hexId))
            << vendor->value << ":" << product->value;
        // The operator is part of the lookup: in udev a plain = on TAG would replace the tags set
        // by earlier rules, where += adds to them.
        const Pair* tag = Find(rule, "TAG", "", "+=");
        const Pair* ignore = Find(rule, "ENV", "ID_MM_DEVICE_IGNORE", "=");
        EXPECT_TRUE(tag != nullptr && tag->value == "uaccess") << vendor->value << ":" << product->value;
        EXPECT_TRUE(ignore != nullptr && ignore->value == "1") << vendor->value << ":" << product->value;
        granted.insert({vendor->value, product->value});
    }
    // Set equality fails on an adapter that is missing as well as on one granted beyond the list.
    EXPECT_EQ(granted, chips);
}

}  // namespace
