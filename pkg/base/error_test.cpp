/*
 * Tests error values against the Go behaviour they follow. Success is the empty error, and %w in
 * Errorf keeps a cause while %v copies only text. Sentinels match by identity, Join keeps members
 * and lists their messages, typed payloads are found through a chain, and the context sentinels
 * are checked too.
 */
#include "pkg/base/error.h"

#include <gtest/gtest.h>

#include "pkg/base/context.h"
#include "pkg/base/fmt.h"

namespace {

// Created once, so every test compares against the same node.
const base::Error ErrSentinel = base::Error::New("sentinel");

struct ServiceError {
  std::string code;
  int status;
};

TEST(Error, EmptyIsSuccess) {
  base::Error ok;
  EXPECT_FALSE(ok);
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.Message(), "");
}

TEST(Error, WrapWithWKeepsCauseAndVOnlyText) {
  // %q quotes the name while %w both prints the sentinel's text and keeps it as a cause.
  base::Error w = base::Errorf("failed to describe EKS cluster %q: %w", "c1", ErrSentinel);
  EXPECT_EQ(w.Message(), "failed to describe EKS cluster \"c1\": sentinel");
  EXPECT_TRUE(base::Is(w, ErrSentinel));

  // Wrapping twice still finds the sentinel, so Is must recurse through the chain.
  base::Error outer = base::Errorf("failed to initialize AWS client: %w", w);
  EXPECT_TRUE(base::Is(outer, ErrSentinel));

  // %v copies only the text, so the result has no cause and Is finds nothing.
  base::Error textOnly = base::Errorf("failed to create directory %q: %v", "/x", ErrSentinel);
  EXPECT_EQ(textOnly.Message(), "failed to create directory \"/x\": sentinel");
  EXPECT_FALSE(base::Is(textOnly, ErrSentinel));
}

TEST(Error, SentinelsCompareByIdentityNotText) {
  // Same message in a new node, so it is not the sentinel.
  base::Error sameText = base::Error::New("sentinel");
  EXPECT_FALSE(base::Is(sameText, ErrSentinel));
  EXPECT_TRUE(base::Is(ErrSentinel, ErrSentinel));
  EXPECT_FALSE(base::Is(base::Error(), ErrSentinel));
}

TEST(Error, JoinListsMessagesPerLineAndKeepsMembers) {
  base::Error a = base::Errorf("first: %w", ErrSentinel);
  base::Error b = base::Error::New("second");
  // The empty member is skipped, so no blank line appears between the two messages.
  base::Error j = base::Join({a, base::Error(), b});
  EXPECT_EQ(j.Message(), "first: sentinel\nsecond");
  EXPECT_TRUE(base::Is(j, ErrSentinel));
  EXPECT_TRUE(base::Is(j, b));
  EXPECT_FALSE(base::Join({base::Error(), base::Error()}));
}

TEST(Error, AsFindsTypedPayloadThroughChain) {
  base::Error svc = base::Error::WithPayload("api error ResourceNotFoundException", ServiceError{"ResourceNotFoundException", 404});
  // The payload sits two levels down, in a joined member under a wrapper, so As has to search
  // depth first through both.
  base::Error wrapped = base::Errorf("failed: %w", base::Join({base::Error::New("other"), svc}));
  const ServiceError* p = base::As<ServiceError>(wrapped);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->code, "ResourceNotFoundException");
  EXPECT_EQ(p->status, 404);
  EXPECT_EQ(base::As<int>(wrapped), nullptr);
  // %v keeps no cause, so the payload is out of reach.
  EXPECT_EQ(base::As<ServiceError>(base::Errorf("x: %v", svc)), nullptr);
}

TEST(Error, ContextErrorsAreSentinels) {
  base::Error e = base::Errorf("Post %q: %w", "https://x", base::ErrDeadlineExceeded);
  EXPECT_TRUE(base::Is(e, base::ErrDeadlineExceeded));
  EXPECT_FALSE(base::Is(e, base::ErrCanceled));
  EXPECT_EQ(base::ErrCanceled.Message(), "context canceled");
  EXPECT_EQ(base::ErrDeadlineExceeded.Message(), "context deadline exceeded");
}

}  // namespace
