// The error decision around a step: 5 runs the step again until it succeeds, any other
// answer passes the same error on; the decision sees the step number and the caller's
// thread.
#include "platform/com/step_runner.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace ferrant::platform::com {
namespace {

// Stands in for the host and answers error decisions from a prepared queue, noting each question,
// so the tests can compare how often a step ran with how often the decision was asked. Tracing is
// reported as disabled, and the decision is asked all the same.
class ScriptedDecision : public HostTrace {
  public:
    bool Enabled() override { return false; }
    void Record(std::string_view, std::string_view, std::string_view, std::string_view,
                std::string_view, std::string_view) override {}
    int32_t ErrorDecision(const ComError& error, int32_t thread, int32_t step) override {
        asked.push_back({error.number(), thread, step});
        // An empty queue answers 0, which passes the error on, so a step that keeps failing cannot
        // repeat forever.
        const int32_t answer = answers.empty() ? 0 : answers.front();
        if (!answers.empty()) answers.pop_front();
        return answer;
    }
    struct Asked {
        int32_t number, thread, step;
    };
    std::deque<int32_t> answers;
    std::vector<Asked> asked;
};

TEST(StepRunner, RetriesWhileTheAnswerIsFive) {
    ScriptedDecision trace;
    trace.answers = {5, 5};
    int runs = 0;
    run_step(trace, 7, [&] {
        if (++runs < 3) throw ComError(4012, "again");
    });
    EXPECT_EQ(runs, 3);
    // Three runs but two questions: the successful run asks nothing.
    ASSERT_EQ(trace.asked.size(), 2u);
    EXPECT_EQ(trace.asked[0].step, 7);
    EXPECT_EQ(trace.asked[0].number, 4012);
    EXPECT_EQ(trace.asked[0].thread, current_thread_id());
}

TEST(StepRunner, OtherAnswersRaiseTheSameError) {
    for (int32_t answer : {0, 1, 4, 6}) {
        ScriptedDecision trace;
        trace.answers = {answer};
        int runs = 0;
        try {
            run_step(trace, 2, [&] {
                ++runs;
                throw ComError(53, "File not found");
            });
            // Reached only if run_step returns normally and so swallowed the error.
            FAIL() << "no error for " << answer;
        } catch (const ComError& error) {
            EXPECT_EQ(error.number(), 53);
            EXPECT_EQ(error.description(), "File not found");
        }
        EXPECT_EQ(runs, 1) << answer;
    }
}

}  // namespace
}  // namespace ferrant::platform::com
