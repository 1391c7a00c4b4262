// SPDX-License-Identifier: Apache-2.0
// The tools' command lines, read against one table of flags: each flag is
// declared once (its names, its value, its help and what it sets), and the
// parser, the --help text and the rules between flags follow the table.
// Each tool keeps its own words for a refused line, so that what an
// operator reads does not change with the parser underneath.
#ifndef TARNTOOLS_FLAGS_H
#define TARNTOOLS_FLAGS_H

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace tarntools {
namespace flags {

enum class Kind {
    Switch,     // no value: "--flag=x" is refused
    Negatable,  // a switch, on by default, that "--no-flag" turns off; shown as --[no-]flag
    Valued,     // "--flag=value" or "--flag value"
    Path,       // valued, and never empty
    Action,     // what the program does instead of its work (--help); on the help's last line
};

// How short names are read.
enum class Shorts {
    Full,   // "-f json" and "-fjson", listed beside the long name in the help
    Alias,  // a short name is a whole word of its own ("-h"), not listed
};

// Why a line is refused; each tool words it (Syntax::say).
enum class Fault {
    Unknown,       // no flag of that name
    Stray,         // a word that is no flag, where the tool takes none
    TakesNoValue,  // a switch or an action given a value
    NeedsValue,    // the last word wants a value that is not there
    Empty,         // an empty value, where the flag or the tool takes none
    Twice,         // a flag taken once is given again
    BadValue,      // the flag's setter refused the value
};

struct Problem {
    Fault fault;
    Kind kind;          // of the flag; Unknown and Stray: Switch
    std::string word;   // the word of the line as given
    std::string typed;  // the flag's name as typed: "-f", "--format"; Stray: the word
    std::string name;   // the flag's long name; Unknown and Stray: as typed
    std::string value;  // as given; "" when none
    std::string why;    // BadValue: the setter's reason
};

struct Syntax {
    Shorts shorts;
    bool positionals;        // words that are no flags are handed back; else each is refused
    bool emptyValues;        // an empty value reaches a Valued flag's setter, which may refuse it
    std::size_t helpColumn;  // where the help text of each flag starts
    std::string (*say)(const Problem& p);
};

// The long names of the flags that were on the line.
using Given = std::set<std::string>;

// A flag of options of type O. What it does is either a member (`on`,
// `to`) or a setter that returns "" or why the value is not usable. Its
// fields are in the order a row reads best; the padding of a table of a
// few rows is no cost.
template <class O>
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding)
struct Flag {
    using Setter = std::string (*)(const std::string& value, O& out);
    const char* name;  // "--format"
    char shortName;    // 'f'; 0: none
    Kind kind;
    const char* valueName;  // after the name in the help, its separator first ("=N", " F"); "" for none
    const char* help;       // lines apart by '\n'; Action: unused
    Setter set = nullptr;
    bool O::*on = nullptr;         // Switch, Action: set to true; Negatable: set or cleared
    std::string O::*to = nullptr;  // Valued, Path: the value itself
    bool once = false;             // given again, the line is refused rather than the first dropped
};

// A line that the parser takes but that would do something other than
// what it seems to.
template <class O>
struct Rule {
    bool (*broken)(const O& o, const Given& given);
    std::string (*why)(const O& o);
};

template <class O>
struct Table {
    const Flag<O>* begin_;
    const Flag<O>* end_;
    Syntax syntax;
    const Flag<O>* begin() const { return begin_; }
    const Flag<O>* end() const { return end_; }
};

template <class O, std::size_t N>
Table<O> MakeTable(const Flag<O> (&flags)[N], const Syntax& syntax) {
    return {flags, flags + N, syntax};
}

namespace detail {

inline bool TakesValue(Kind k) { return k == Kind::Valued || k == Kind::Path; }

template <class O>
const Flag<O>* ByName(const Table<O>& t, const std::string& name) {
    for (const Flag<O>& f : t)
        if (name == f.name) return &f;
    return nullptr;
}

template <class O>
const Flag<O>* ByShort(const Table<O>& t, char c) {
    for (const Flag<O>& f : t)
        if (f.shortName != 0 && c == f.shortName) return &f;
    return nullptr;
}

}  // namespace detail

// Reads argv[1..] into `out`, the long names of the flags given into
// `given`, and, where the syntax takes them, the other words into
// `positionals`. Returns "" or the tool's words for the first fault.
template <class O>
[[nodiscard]] std::string Parse(const Table<O>& table, int argc, const char* const* argv, O& out, Given& given,
                                std::vector<std::string>& positionals) {
    const Syntax& syntax = table.syntax;
    auto refuse = [&](Fault fault, const Flag<O>* flag, const std::string& word, const std::string& typed,
                      const std::string& value, const std::string& why) {
        Problem p{fault, flag != nullptr ? flag->kind : Kind::Switch,       word,
                  typed, flag != nullptr ? std::string(flag->name) : typed, value,
                  why};
        return syntax.say(p);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const Flag<O>* flag = nullptr;
        std::string typed, value;
        bool hasValue = false;
        const bool full = syntax.shorts == Shorts::Full;
        if (word.compare(0, 2, "--") == 0 && (!full || word.size() > 2)) {
            size_t eq = word.find('=');
            hasValue = eq != std::string::npos;
            typed = word.substr(0, eq);
            if (hasValue) value = word.substr(eq + 1);
            flag = detail::ByName(table, typed);
            if (flag == nullptr && typed.compare(0, 5, "--no-") == 0) {
                const Flag<O>* negated = detail::ByName(table, "--" + typed.substr(5));
                if (negated != nullptr && negated->kind == Kind::Negatable) {
                    if (hasValue) return refuse(Fault::TakesNoValue, negated, word, typed, value, "");
                    out.*negated->on = false;
                    given.insert(negated->name);
                    continue;
                }
            }
            if (flag == nullptr) return refuse(Fault::Unknown, nullptr, word, typed, value, "");
        } else if (full && word.size() >= 2 && word[0] == '-' && word[1] != '-') {
            // -f json, or -fjson
            typed = word.substr(0, 2);
            flag = detail::ByShort(table, word[1]);
            if (flag == nullptr) return refuse(Fault::Unknown, nullptr, word, typed, "", "");
            hasValue = word.size() > 2;
            if (hasValue) value = word.substr(2);
        } else if (!full && word.size() == 2 && word[0] == '-' && (flag = detail::ByShort(table, word[1])) != nullptr) {
            typed = word;
        } else {
            if (!syntax.positionals) return refuse(Fault::Stray, nullptr, word, word, "", "");
            positionals.push_back(word);
            continue;
        }
        if (!detail::TakesValue(flag->kind)) {
            if (hasValue) return refuse(Fault::TakesNoValue, flag, word, typed, value, "");
            if (flag->on != nullptr) {
                out.*flag->on = true;
            } else {
                std::string why = flag->set("", out);
                if (!why.empty()) return refuse(Fault::BadValue, flag, word, typed, "", why);
            }
            given.insert(flag->name);
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= argc) return refuse(Fault::NeedsValue, flag, word, typed, "", "");
            value = argv[++i];
        }
        if (value.empty() && (flag->kind == Kind::Path || !syntax.emptyValues))
            return refuse(Fault::Empty, flag, word, typed, value, "");
        if (flag->once && given.count(flag->name) > 0) return refuse(Fault::Twice, flag, word, typed, value, "");
        if (flag->to != nullptr) {
            out.*flag->to = value;
        } else {
            std::string why = flag->set(value, out);
            if (!why.empty()) return refuse(Fault::BadValue, flag, word, typed, value, why);
        }
        given.insert(flag->name);
    }
    return "";
}

// The first rule the line breaks, in the table's order: its reason, or "".
template <class O, std::size_t N>
std::string Check(const Rule<O> (&rules)[N], const O& o, const Given& given) {
    for (const Rule<O>& r : rules)
        if (r.broken(o, given)) return r.why(o);
    return "";
}

// The flags' lines of the --help text: each flag with its value and its
// help, further lines of help under the first, then the actions on one
// line.
template <class O>
std::string HelpLines(const Table<O>& table) {
    const bool shorts = table.syntax.shorts == Shorts::Full;
    const size_t column = table.syntax.helpColumn;
    std::string out, actions;
    for (const Flag<O>& f : table) {
        std::string names;
        if (shorts) names = f.shortName != 0 ? std::string("-") + f.shortName + ", " : std::string(4, ' ');
        names += f.kind == Kind::Negatable ? "--[no-]" + std::string(f.name + 2) : std::string(f.name);
        if (f.kind == Kind::Action) {
            // Without the blank short column: "-h, --help, --version".
            size_t from = names.find_first_not_of(' ');
            actions += (actions.empty() ? "  " : ", ") + names.substr(from);
            continue;
        }
        std::string left = "  " + names + f.valueName;
        left.resize(left.size() + 2 < column ? column : left.size() + 2, ' ');
        out += left;
        for (const char* h = f.help; *h != '\0'; ++h) {
            out += *h;
            if (*h == '\n') out.append(column, ' ');
        }
        out += '\n';
    }
    return out + actions + "\n";
}

}  // namespace flags
}  // namespace tarntools

#endif
