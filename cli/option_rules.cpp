/*
 * Keeps, for each rule declared to CLI11, the message CLI11 raises when that rule is broken,
 * paired with a callback that gives the command line's own words. wordsFor matches a caught
 * error's text against those messages.
 */
#include "cli/option_rules.h"

void OptionRules::excludes(CLI::Option* option, CLI::Option* other, const std::string& words) {
    option->excludes(other);
    // Either one may be found first: CLI11 goes through the options in their order.
    const Words said = [words] { return words; };
    words_.emplace_back(CLI::ExcludesError(option->get_name(), other->get_name()).what(), said);
    words_.emplace_back(CLI::ExcludesError(other->get_name(), option->get_name()).what(), said);
}

void OptionRules::needs(CLI::Option* option, CLI::Option* other, Words words) {
    option->needs(other);
    words_.emplace_back(CLI::RequiresError(option->get_name(), other->get_name()).what(),
                        std::move(words));
}

std::string OptionRules::wordsFor(const CLI::ParseError& error) const {
    for (const auto& [message, words] : words_) {
        // The first stored message equal to the error's text wins. An error from no recorded rule
        // keeps CLI11's text.
        if (message == error.what()) return words();
    }
    return error.what();
}
