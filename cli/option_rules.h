// How the command line states its options to CLI11: an option read by one of its own
// readers, which is its check too, and the rules between options, declared with
// CLI11's excludes and needs and said in the command line's words when broken.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// An option whose text `read` makes its value; a text that `read` refuses is a usage
// error: "--count: 'abc' is not a whole number ...", with `rejected` "is not a whole
// number ...".
template <typename Value>
CLI::Option* addReadOption(CLI::App& app, const std::string& names, Value& value,
                           bool (*read)(const std::string&, Value&), const std::string& rejected,
                           const std::string& description) {
    return app
        .add_option_function<std::string>(
            names, [&value, read](const std::string& text) { read(text, value); }, description)
        ->check([read, rejected](const std::string& text) {
            Value unused{};
            return read(text, unused) ? std::string() : "'" + text + "' " + rejected;
        });
}

// CLI11 names the options of a broken rule only ("--trim requires --remove"); each rule
// here keeps the words that say why as well.
class OptionRules {
public:
    using Words = std::function<std::string()>;

    // `option` and `other` exclude each other.
    void excludes(CLI::Option* option, CLI::Option* other, const std::string& words);
    // `option` only with `other`.
    void needs(CLI::Option* option, CLI::Option* other, Words words);

    // What a parse error says: the words of the rule it broke, else CLI11's own.
    std::string wordsFor(const CLI::ParseError& error) const;

private:
    std::vector<std::pair<std::string, Words>> words_;  // CLI11's message, and ours
};
