/*
 * STSClient sends its operations through one ServiceClient bound to the STS service.
 * GetCallerIdentity and AssumeRole go through QueryCall as signed requests.
 * AssumeRoleWithWebIdentity builds its form body by hand, sends it unsigned and parses the XML
 * itself. Both role operations read the credentials block with credentialsFrom.
 */
#include "pkg/aws/sts.h"

namespace aws {

namespace {

Credentials credentialsFrom(const pugi::xml_node& result) {
  auto c = result.child("Credentials");
  Credentials out;
  out.AccessKeyID = XText(c, "AccessKeyId");
  out.SecretAccessKey = XText(c, "SecretAccessKey");
  out.SessionToken = XText(c, "SessionToken");
  out.Expires = ParseTime(XText(c, "Expiration"));
  return out;
}

}  // namespace

base::Json ToJson(const GetCallerIdentityOutput& o) {
  return base::Json{{"UserId", o.UserId}, {"Account", o.Account}, {"Arn", o.Arn}};
}

base::Result<GetCallerIdentityOutput> STSClient::GetCallerIdentity(const base::Context& ctx) const {
  auto doc = QueryCall(ctx, svc_, "GetCallerIdentity", QueryInput());
  if (!doc) return base::Fail(doc.error());
  // The result sits inside the Query protocol's wrapping: the Response element, then the Result
  // element.
  auto r = (*doc)->child("GetCallerIdentityResponse").child("GetCallerIdentityResult");
  return GetCallerIdentityOutput{XText(r, "UserId"), XText(r, "Account"), XText(r, "Arn")};
}

base::Result<Credentials> STSClient::AssumeRole(const base::Context& ctx, const AssumeRoleInput& in) const {
  QueryInput q;
  q.Set("RoleArn", in.RoleArn).Set("RoleSessionName", in.RoleSessionName);
  // Optional fields are sent only when set; 0 or empty leaves them to the service.
  if (in.DurationSeconds > 0) q.Set("DurationSeconds", std::to_string(in.DurationSeconds));
  if (!in.ExternalId.empty()) q.Set("ExternalId", in.ExternalId);
  auto doc = QueryCall(ctx, svc_, "AssumeRole", q);
  if (!doc) return base::Fail(doc.error());
  return credentialsFrom((*doc)->child("AssumeRoleResponse").child("AssumeRoleResult"));
}

base::Result<Credentials> STSClient::AssumeRoleWithWebIdentity(const base::Context& ctx,
                                                               const AssumeRoleWithWebIdentityInput& in) const {
  Operation op;
  op.Name = "AssumeRoleWithWebIdentity";
  QueryParams form{{"Action", op.Name},
                   {"Version", svc_.Info().APIVersion},
                   {"RoleArn", in.RoleArn},
                   {"RoleSessionName", in.RoleSessionName},
                   {"WebIdentityToken", in.WebIdentityToken}};
  // DurationSeconds is added only when positive, after the required fields.
  if (in.DurationSeconds > 0) form.emplace_back("DurationSeconds", std::to_string(in.DurationSeconds));
  op.Body = EncodeQuery(form);
  op.Headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  op.DecodeError = DecodeQueryError;
  // Build skips credential retrieval and signing for this operation, so no configured credentials
  // are needed.
  op.Anonymous = true;
  auto resp = svc_.Send(ctx, op);
  if (!resp) return base::Fail(resp.error());
  pugi::xml_document doc;
  // Parsed here because this call does not go through QueryCall; a body that is not XML is
  // reported as a decode failure.
  if (!doc.load_buffer(resp->body.data(), resp->body.size())) {
    return base::Fail(OperationError("STS", op.Name, base::Error::New("failed to decode response body")));
  }
  return credentialsFrom(doc.child("AssumeRoleWithWebIdentityResponse").child("AssumeRoleWithWebIdentityResult"));
}

}  // namespace aws
