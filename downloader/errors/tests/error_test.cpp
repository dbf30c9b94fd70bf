/*
 * Pins down how error values behave: identity rather than text decides a match, codes survive
 * wrapping, and aggregates stay flat. The Aggregate tests cover both paths of Append, growing in
 * place after a move and copying when the node is shared.
 */
#include "errors/error.h"

#include <gtest/gtest.h>

#include <cerrno>

using errors::Append;
using errors::Error;

TEST(Error, EmptyMeansNoError) {
    Error none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.Text(), "");
    // Is gives false for two empty errors, although SameAs would give true.
    EXPECT_FALSE(none.Is(none));
}

TEST(Error, WrapKeepsCauseTestable) {
    const Error sentinel = Error::New("local folder is up to date");
    const Error wrapped = Error::Wrap("context", sentinel);
    EXPECT_EQ(wrapped.Text(), "context: local folder is up to date");
    EXPECT_TRUE(wrapped.Is(sentinel));
    EXPECT_TRUE(wrapped.Unwrap().SameAs(sentinel));
    // Same text is not the same error.
    EXPECT_FALSE(wrapped.Is(Error::New("local folder is up to date")));
}

TEST(Error, NotExistIsToldApartFromOtherFailures) {
    EXPECT_TRUE(errors::IsNotExist(Error::FromErrno("stat", "/x", ENOENT)));
    EXPECT_TRUE(errors::IsNotExist(Error::Wrap("ctx", Error::FromErrno("stat", "/x", ENOENT))));
    EXPECT_FALSE(errors::IsNotExist(Error::FromErrno("stat", "/x", EACCES)));
    // Only the code counts; a matching text without one is not enough.
    EXPECT_FALSE(errors::IsNotExist(Error::New("no such file or directory")));
    // The last part comes from strerror, so this expectation depends on the C library's wording.
    EXPECT_EQ(Error::FromErrno("open", "/a/b", ENOENT).Text(),
              "open /a/b: No such file or directory");
}

TEST(Aggregate, TextForOneAndSeveralMembers) {
    Error agg = Append(Error(), Error::New("first"));
    EXPECT_EQ(agg.Text(), "1 error occurred:\n\t* first\n\n");
    // The move leaves one reference to the node, so this append takes the in-place path.
    agg = Append(std::move(agg), Error::New("second"));
    EXPECT_EQ(agg.Text(), "2 errors occurred:\n\t* first\n\t* second\n\n");
}

TEST(Aggregate, AppendingAnAggregateAddsItsMembers) {
    Error inner = Append(Append(Error(), Error::New("a")), Error::New("b"));
    // The plain error becomes the first member and the two members of inner follow, giving 1 + 2 =
    // 3 rather than a nested pair.
    Error outer = Append(Error::New("x"), inner);
    ASSERT_EQ(outer.Members().size(), 3u);
    EXPECT_EQ(outer.Text(), "3 errors occurred:\n\t* x\n\t* a\n\t* b\n\n");
    // The inner aggregate is not changed by being appended elsewhere.
    EXPECT_EQ(inner.Members().size(), 2u);
}

TEST(Aggregate, AppendingNothingChangesNothing) {
    EXPECT_FALSE(Append(Error(), Error()));
    Error agg = Append(Error(), Error::New("a"));
    // SameAs shows that the very same node comes back, not an equal copy.
    EXPECT_TRUE(Append(agg, Error()).SameAs(agg));
}

TEST(Aggregate, SharedCopiesAreNotModifiedByAppend) {
    Error agg = Append(Error(), Error::New("a"));
    Error copy = agg;
    // Here agg, copy and the by-value parameter hold the node, three references in all, so Append
    // must build a new list.
    Error grown = Append(agg, Error::New("b"));
    EXPECT_EQ(copy.Members().size(), 1u);
    EXPECT_EQ(grown.Members().size(), 2u);
}

TEST(Aggregate, IsLooksAtMembers) {
    const Error sentinel = Error::New("s");
    // The match has to pass through the second member and then its cause.
    Error agg = Append(Error::New("a"), Error::Wrap("w", sentinel));
    EXPECT_TRUE(agg.Is(sentinel));
}

TEST(Aggregate, ManyAppendsStayLinear) {
    Error agg;
    // The first round turns the empty error into an aggregate; after that each move keeps it
    // solely owned. Without the move, every round would copy all earlier members, about 5 billion
    // copies in total. No time is measured, so a loss of in-place growth shows only as a very slow
    // test.
    for (int i = 0; i < 100000; ++i)
        agg = Append(std::move(agg), Error::New("e"));
    EXPECT_EQ(agg.Members().size(), 100000u);
}
