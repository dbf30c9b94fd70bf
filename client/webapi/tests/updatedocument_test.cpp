/*
 * Checks that UpdateDocument::parse accepts JSON with parts missing and that the failure appears
 * only in the getter for the missing part, while text that is not JSON fails in parse itself.
 */
#include <gtest/gtest.h>

#include "webapi/updatedocument.h"

namespace {

TEST(UpdateDocumentTest, ReadsTheVersionAndTheBanner) {
    const UpdateDocument document = UpdateDocument::parse(R"({
        "tarvochecker": {"last_version": "2.1.0", "url": "https://x/setup.exe", "last_changelog": "fixes"},
        "marketing": {"active": true, "img": "https://x/m.png"},
        "dashboard": {"img": "https://x/d.png"}})");
    EXPECT_EQ(document.version().version, "2.1.0");
    EXPECT_EQ(document.version().url, "https://x/setup.exe");
    EXPECT_EQ(document.version().changeLog, "fixes");
    EXPECT_TRUE(document.pictoActive());
    EXPECT_EQ(document.pictoImageUrl(), "https://x/m.png");

    // There is no version part here, yet parsing succeeds. With the banner off, the picture comes
    // from the dashboard part.
    const UpdateDocument plain = UpdateDocument::parse(
        R"({"marketing": {"active": false}, "dashboard": {"img": "https://x/d.png"}})");
    EXPECT_FALSE(plain.pictoActive());
    EXPECT_EQ(plain.pictoImageUrl(), "https://x/d.png");
}

TEST(UpdateDocumentTest, AMissingPartFailsOnlyWhenItIsRead) {
    const UpdateDocument document =
        UpdateDocument::parse(R"({"tarvochecker": {"last_version": "2.1.0"}})");
    // last_version is present, but one missing field, here url, fails the whole version part.
    EXPECT_THROW(document.version(), UpdateDocumentError);
    EXPECT_THROW(document.pictoActive(), UpdateDocumentError);
    EXPECT_THROW(document.pictoImageUrl(), UpdateDocumentError);
    EXPECT_THROW(UpdateDocument::parse("<html>maintenance</html>"), UpdateDocumentError);
}

}  // namespace
