// Profile files in the profile folder, and the message-box record.
#include "platform/win/profile.h"

#include <gtest/gtest.h>

#include "tests/support/win_store.h"

namespace ferrant::platform::win {
namespace {

TEST(Profile, StringsAndIntegersWithDefaultsAndCap) {
    test::WinStore store;
    // Each line sets up a different case: a comment, blanks around keys and values, trailing
    // letters, a number beyond 32 bits, a plain word.
    store.write("QRN.INI",
                "; settings\n[Mesures]\nPeriode = 250 \nNom=  Salle 2  \nTexte=abcdef\n"
                "Neg=-12x\nHuge=99999999999\nWord=abc\n");
    // Section and key match in any case. Outer blanks go, the inner one stays.
    EXPECT_EQ(get_profile_string("QRN.INI", "mesures", "NOM", "d", 260), "Salle 2");
    // The last argument caps the length, of the default too: "default" at 3 gives "def".
    EXPECT_EQ(get_profile_string("QRN.INI", "Mesures", "Texte", "d", 4), "abcd");
    EXPECT_EQ(get_profile_string("QRN.INI", "Mesures", "Missing", "default", 3), "def");
    EXPECT_EQ(get_profile_string("none.ini", "Mesures", "Nom", "d", 260), "d");
    EXPECT_EQ(get_profile_int("QRN.INI", "Mesures", "Periode", 7), 250);
    // Parsing stops at the first character that is no digit, and too large a number clamps to the
    // 32-bit maximum. A word gives 0, since the default 7 stands in only for an absent key or
    // section.
    EXPECT_EQ(get_profile_int("QRN.INI", "Mesures", "Neg", 7), -12);
    EXPECT_EQ(get_profile_int("QRN.INI", "Mesures", "Huge", 7), 2147483647);
    EXPECT_EQ(get_profile_int("QRN.INI", "Mesures", "Word", 7), 0);
    EXPECT_EQ(get_profile_int("QRN.INI", "Other", "Periode", 7), 7);
}

TEST(MessageBox, RecordsWhileRecording) {
    record_message_boxes(true);
    EXPECT_EQ(message_box(7, "text", "caption", MB_ICONERROR), IDOK);
    auto calls = recorded_message_boxes();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].owner, 7u);
    EXPECT_EQ(calls[0].text, "text");
    EXPECT_EQ(calls[0].caption, "caption");
    EXPECT_EQ(calls[0].type, MB_ICONERROR);
    record_message_boxes(false);
    // Capture has to start before the call, which now prints.
    testing::internal::CaptureStderr();
    message_box(0, "shown", "Talvor", MB_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Talvor] shown\n");
    EXPECT_TRUE(recorded_message_boxes().empty());
}

}  // namespace
}  // namespace ferrant::platform::win
