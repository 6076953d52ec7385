// The benchmark's client side: N read calls against an endpoint through the
// AWS layer (STS, EC2 and EKS in turn); prints the seconds taken.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pkg/aws/ec2.h"
#include "pkg/aws/eks.h"
#include "pkg/aws/load_config.h"
#include "pkg/aws/sts.h"

int main(int argc, char** argv) {
  // Exactly three arguments are needed. A usage error exits with 2, and any load or call failure
  // exits with 1.
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s CALLS VPC_ID CLUSTER (endpoint and keys from the environment)\n", argv[0]);
    return 2;
  }
  // atoi gives 0 for non-numeric text, in which case the loop makes no calls.
  int calls = std::atoi(argv[1]);
  auto cfg = aws::LoadDefaultConfig(base::Context::Background(), {});
  if (!cfg) {
    std::fprintf(stderr, "%s\n", cfg.error().Message().c_str());
    return 1;
  }
  // The three clients share one loaded config.
  auto shared = std::make_shared<const aws::Config>(std::move(*cfg));
  aws::STSClient sts(shared);
  aws::EC2Client ec2(shared);
  aws::EKSClient eks(shared);
  aws::DescribeSubnetsInput in;
  in.Filters = {{"vpc-id", {argv[2]}}};
  auto ctx = base::Context::Background();
  // Only the call loop is timed; config loading comes before the start time.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    base::Error err;
    // Rotates through the services by index: with CALLS=5, calls 0 and 3 go to STS, 1 and 4 to
    // EC2, and 2 to EKS.
    switch (i % 3) {
      case 0: if (auto r = sts.GetCallerIdentity(ctx); !r) err = r.error(); break;
      case 1: if (auto r = ec2.DescribeSubnets(ctx, in); !r) err = r.error(); break;
      default: if (auto r = eks.DescribeCluster(ctx, argv[3]); !r) err = r.error(); break;
    }
    // The first failing call stops the run and reports its index.
    if (err) {
      std::fprintf(stderr, "call %d: %s\n", i, err.Message().c_str());
      return 1;
    }
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  // Prints seconds with three decimals.
  std::printf("%.3f\n", took.count());
  return 0;
}
