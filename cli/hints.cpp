/*
 * Turns facts about a run into advice. hintsOfRun gathers the facts from the summary's plan and
 * outcome and queries the volume or the user's rights only where a hint needs them. hintsOf then
 * words each hint that applies, in a fixed order. joinedHints shapes the hints for the end event
 * and hintLine shapes each one as a line for people.
 */
#include "cli/hints.h"

#include "cli/number_text.h"
#include "platform/text.h"
#include "platform/volume_facts.h"

std::vector<std::string> hintsOf(const HintFacts& facts) {
    std::vector<std::string> hints;
    if (facts.administratorBytes > 0) {
        hints.push_back(std::string("run as ") + platform::administratorName() + " to reach " +
                        sizeText(facts.administratorBytes) + " more");
    }
    if (facts.fillFilesStay) {
        hints.push_back(std::string("the fill files hold all free space") +
                        (facts.reserveBytes > 0 ? " but the reserve" : "") +
                        ": delete them, or run with --remove");
    }
    if (facts.namedFilesWithRemove) {
        const std::string kind = facts.fileSystem.empty() ? "" : " (" + facts.fileSystem + ")";
        hints.push_back("this file system" + kind +
                        " takes no files without a name, so a run killed before its end leaves "
                        "its fill files in " + facts.directory + ": delete them then");
    }
    return hints;
}

std::vector<std::string> hintsOfRun(const RunSummary& summary) {
    // A summary without a plan or an outcome, such as a run that could not start, gets no hints.
    if (!summary.plan || !summary.outcome) return {};
    const RunPlan& plan = *summary.plan;
    HintFacts facts;
    // What the volume kept from this user is told only once a full wipe read it.
    if (summary.outcome->heldBack.unreached && !platform::runsAsAdministrator()) {
        // Only a user who is not the administrator, whose run left space unreached, is told how
        // much a run as the administrator would add.
        facts.administratorBytes =
            platform::forecastKeptSpace(plan.directory).administratorBytes;
    }
    // Applies only to a free-space run that keeps its files and closed at least one.
    facts.fillFilesStay = plan.extent == RunExtent::FreeSpace && !plan.removeAtEnd &&
                          summary.outcome->filesClosed > 0;
    facts.reserveBytes = plan.reserveBytes;
    facts.namedFilesWithRemove = plan.removeAtEnd && !plan.unnamedFiles;
    // The file system's kind and the directory are looked up only when that hint will be shown.
    if (facts.namedFilesWithRemove) {
        facts.fileSystem = platform::volumeFacts(plan.directory).fileSystem;
        facts.directory = platform::wideToUtf8(plan.directory);
    }
    return hintsOf(facts);
}

std::string joinedHints(const std::vector<std::string>& hints) {
    std::string joined;
    // The separator goes only between hints: ["a", "b"] becomes "a; b", and an empty list gives
    // "".
    for (const std::string& hint : hints) joined += (joined.empty() ? "" : "; ") + hint;
    return joined;
}

std::string hintLine(const std::string& hint) { return "vellumite-cli: hint: " + hint + "\n"; }
