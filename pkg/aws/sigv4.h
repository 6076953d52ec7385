// Signature Version 4: signing requests in the Authorization header and
// presigning them in query form. The clock is injectable so tests can fix it.
#pragma once

#include <string>

#include "pkg/aws/credentials.h"
#include "pkg/base/duration.h"
#include "pkg/http/client.h"

namespace aws {

// What a signature was computed over; tests compare these with other signers.
struct SigningDetails {
  std::string CanonicalRequest;
  std::string StringToSign;
  std::string Signature;
  std::string SignedHeaders;
};

class Signer {
 public:
  explicit Signer(WallClock clock = SystemClock()) : clock_(std::move(clock)) {}

  // Adds X-Amz-Date, X-Amz-Security-Token (when the credentials carry one)
  // and Authorization. Every header present is signed except User-Agent,
  // Expect and the Authorization header itself.
  base::Result<SigningDetails> Sign(http::Request& req, const Credentials& creds, const std::string& service,
                                    const std::string& region) const;

  // Rewrites req.url into a presigned URL; the headers present are signed and
  // must be sent with it. "X-Amz-Expires" already in the query is kept, else
  // `expires` is used.
  base::Result<SigningDetails> Presign(http::Request& req, const Credentials& creds, const std::string& service,
                                       const std::string& region, base::Duration expires) const;

 private:
  WallClock clock_;
};

}  // namespace aws
