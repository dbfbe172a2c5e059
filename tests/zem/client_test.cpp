// The HTTPS client against the local model service (tests/support), over real TLS on loopback.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/zem_server.h"
#include "zem/client.h"
#include "zem/wire.h"

namespace dravelin::zem {
namespace {

using dravelin::testing::ConnectProxy;
using dravelin::testing::ScopedEnv;
using dravelin::testing::ScratchDir;
using dravelin::testing::ZemServer;
using dravelin::testing::ZemServerOptions;

constexpr const char* kKey = "test-key-123";

// Every variable the client reads; each test starts from a known setting of all of them, whatever the
// machine's own environment holds.
constexpr const char* kNetworkVariables[] = {"SSL_CERT_FILE", "SSL_CERT_DIR", "HTTPS_PROXY", "https_proxy",
                                             "ALL_PROXY",     "all_proxy",    "NO_PROXY",    "no_proxy",
                                             "HTTP_PROXY",    "http_proxy"};

std::string percent_encoded(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

ClientSettings within(std::chrono::milliseconds deadline) {
  ClientSettings settings;
  settings.deadline = deadline;
  return settings;
}

Profile profile_for(const std::string& endpoint) {
  Profile profile = bundled_profiles().at("zem-1.13.0");
  profile.endpoint = endpoint;
  return profile;
}

RequestGroup typical_group() {
  RequestGroup group;
  group.model = "zem-1.13.0";
  Instruction instruction;
  instruction.yes = {"help, it is down"};
  group.questions = {
      Question::Noul{"urgent", "ticket.body", "sounds urgent", instruction},
      Question::Choice{"kind", "ticket", std::nullopt,
                       {ChoiceLabel::make("bug", "a defect"), ChoiceLabel::make("question", "asks how"),
                        ChoiceLabel::make("other", std::nullopt)},
                       std::nullopt},
      Question::Score{"severity", "ticket.body", {{"low", "cosmetic"}, {"mid", "some users"}, {"high", "outage"}},
                      std::nullopt},
  };
  group.state.set("ticket", json::Object{{"body", "Server down since 9:00"}, {"title", "outage"}});
  return group;
}

// Names of the headers a logged request carried, sorted.
std::set<std::string> header_names(const json::Value& request) {
  std::set<std::string> out;
  for (const json::Value& pair : request.find("headers")->as_array()) out.insert(pair.as_array()[0].as_string());
  return out;
}

std::string header(const json::Value& request, std::string_view name) {
  for (const json::Value& pair : request.find("headers")->as_array()) {
    if (pair.as_array()[0].as_string() == name) return pair.as_array()[1].as_string();
  }
  return "";
}

class ZemClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = ZemServer::start();
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(started).value();
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    for (const char* name : kNetworkVariables) env_.unset(name);
    env_.set(std::string(kApiKeyVariable), kKey).set("SSL_CERT_FILE", server_->cert_file());
  }

  // This test's own path on the shared server, with query parameters that script the reply.
  std::string path(const std::string& query = "") const {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    std::string out = "/t/" + name;
    if (!query.empty()) out += "?" + query;
    return out;
  }

  // The requests this test's paths received.
  std::vector<json::Value> my_requests() const {
    std::vector<json::Value> out;
    const std::string mine = path();
    for (json::Value& request : server_->requests()) {
      if (request.find("path")->as_string().rfind(mine, 0) == 0) out.push_back(std::move(request));
    }
    return out;
  }

  std::unique_ptr<ZemClient> client(const std::string& endpoint, ClientSettings settings = {}) {
    auto made = ZemClient::create(profile_for(endpoint), settings);
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? std::move(made).value() : nullptr;
  }

  static std::unique_ptr<ZemServer> server_;
  ScopedEnv env_;
};

std::unique_ptr<ZemServer> ZemClientTest::server_;

TEST_F(ZemClientTest, AnswersEveryQuestionType) {
  auto zem = client(server_->url(path()));
  ASSERT_NE(zem, nullptr);
  const RequestGroup group = typical_group();
  auto response = zem->ask(group);
  ASSERT_TRUE(response.ok()) << response.error().message;

  ASSERT_EQ(response->answers.size(), 3u);
  const auto& urgent = std::get<ZemAnswer::Noul>(response->answers[0].data);
  EXPECT_EQ(urgent.id, "urgent");
  EXPECT_GT(urgent.prob, 0.0);
  EXPECT_LT(urgent.prob, 1.0);
  const auto& kind = std::get<ZemAnswer::Choice>(response->answers[1].data);
  EXPECT_EQ(kind.id, "kind");
  ASSERT_EQ(kind.probabilities.size(), 3u);
  EXPECT_EQ(kind.probabilities.count(kind.label), 1u);
  const auto& severity = std::get<ZemAnswer::Score>(response->answers[2].data);
  EXPECT_EQ(severity.id, "severity");
  EXPECT_EQ(static_cast<double>(severity.level), severity.score);
  // Every level is named, so the reply's index keys come back as names.
  std::set<std::string> keys;
  for (const auto& entry : severity.probabilities) keys.insert(entry.first);
  EXPECT_EQ(keys, (std::set<std::string>{"high", "low", "mid"}));

  // The server counts a quarter of the body's bytes in and 5 tokens per question out.
  const std::string body = write_request_body(group);
  EXPECT_EQ(response->tokens, (body.size() + 3) / 4 + 15);
  EXPECT_DOUBLE_EQ(*response->usd, static_cast<double>(response->tokens) / 1e6 * 0.042);

  // The local service answers from the questions alone, so later tests can rely on its answers: another
  // instance, over plain HTTP, gives the same ones.
  ZemServerOptions plain_options;
  plain_options.tls = false;
  auto plain = ZemServer::start(plain_options);
  ASSERT_TRUE(plain.ok()) << plain.error();
  auto plain_client = client((*plain)->url("/v1/quorent", "127.0.0.1"));
  ASSERT_NE(plain_client, nullptr);
  auto again = plain_client->ask(group);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again->answers, response->answers);

  const std::vector<json::Value> seen = my_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].find("method")->as_string(), "POST");
  EXPECT_EQ(seen[0].find("body")->as_string(), body);
  EXPECT_EQ(header_names(seen[0]), (std::set<std::string>{"Host", "Authorization", "Content-Type", "Content-Length"}));
  EXPECT_EQ(header(seen[0], "Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(header(seen[0], "Content-Type"), "application/json");
}

TEST_F(ZemClientTest, LargeBodyCarriesNoExtraHeaders) {
  // Past a size curl would ask "Expect: 100-continue" of its own accord.
  RequestGroup group = typical_group();
  group.state.set("log", std::string(2 << 20, 'x'));
  auto zem = client(server_->url(path()));
  ASSERT_NE(zem, nullptr);
  auto response = zem->ask(group);
  ASSERT_TRUE(response.ok()) << response.error().message;
  const std::vector<json::Value> seen = my_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(header_names(seen[0]), (std::set<std::string>{"Host", "Authorization", "Content-Type", "Content-Length"}));
  EXPECT_EQ(seen[0].find("body")->as_string().size(), write_request_body(group).size());
}

TEST_F(ZemClientTest, TokensAndCost) {
  struct Case {
    const char* name;
    std::string query;
    uint64_t tokens;  // 0: the request body's own chars4 count
    double usd;       // negative: tokens at the bundled input price
  };
  const RequestGroup group = typical_group();
  const uint64_t own_count = (write_request_body(group).size() + 3) / 4;
  const std::vector<Case> cases = {
      // 1500 tokens at 0.042 per million.
      {"reply's usage", "usage_in=1200&usage_out=300", 1500, 0.000063},
      {"no usage: the body is counted", "usage=none", own_count, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto zem = client(server_->url(path(c.query)));
    ASSERT_NE(zem, nullptr);
    auto response = zem->ask(group);
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->tokens, c.tokens);
    EXPECT_DOUBLE_EQ(*response->usd, c.usd >= 0 ? c.usd : static_cast<double>(c.tokens) / 1e6 * 0.042);
  }
}

TEST_F(ZemClientTest, StatusesAndBodies) {
  struct Case {
    const char* name;
    std::string query;
    ZemError::Kind kind;
    std::string message;
  };
  using K = ZemError::Kind;
  const std::vector<Case> cases = {
      {"429 is worth retrying", "status=429&body=" + percent_encoded(R"({"error":"slow down"})"), K::Unavailable,
       "HTTP 429: slow down"},
      {"500", "status=500&body=" + percent_encoded(R"({"message":"boom"})"), K::Unavailable, "HTTP 500: boom"},
      {"503 with an empty body", "status=503&body=", K::Unavailable, "HTTP 503: "},
      {"404 with a page", "status=404&body=" + percent_encoded("\n  <html>gone</html>\n"), K::Rejected,
       "HTTP 404: <html>gone</html>"},
      {"400", "status=400&body=" + percent_encoded(R"({"detail":"bad model"})"), K::Rejected,
       "HTTP 400: bad model"},
      {"401", "status=401&body=" + percent_encoded(R"({"error":{"message":"bad key"}})"), K::Rejected,
       "HTTP 401: bad key"},
      {"200 that is not JSON", "body=ok", K::Unavailable,
       "HTTP 200: the response is not JSON: expected value at line 1 column 1"},
      {"200 lacking an answer", "omit=kind", K::Unavailable, "HTTP 200: the response has no answer for `kind`"},
      {"200 with a malformed answer", "body=" + percent_encoded(R"({"answers":{"urgent":{"noul":"yes"}}})"),
       K::Unavailable, "HTTP 200: answer `urgent` has no numeric `noul`"},
      {"redirect is not followed", "status=307&body=&location=" + percent_encoded(server_->url("/elsewhere")),
       K::Unavailable, "HTTP 307: the response is not JSON: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = ZemClient::create(profile_for(server_->url(path(c.query))));
    ASSERT_TRUE(made.ok());
    auto response = (*made)->ask(typical_group());
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, c.kind);
    EXPECT_EQ(response.error().message, c.message);
  }
  EXPECT_EQ(my_requests().size(), cases.size());
  for (const json::Value& request : server_->requests()) {
    EXPECT_NE(request.find("path")->as_string(), "/elsewhere");
  }
}

TEST_F(ZemClientTest, FailedExchangeLeavesTheClientUsable) {
  // Scripted per request: a connection dropped without a reply, an error status, then the default answer.
  // (The drop comes first: on a connection kept from an earlier exchange, curl itself sends the request
  // again on a new one, as it does for every connection the server has closed while idle.)
  ZemServerOptions options;
  options.script = R"([{"close":true},{"status":429,"body":"busy"}])";
  auto server = ZemServer::start(options);
  ASSERT_TRUE(server.ok()) << server.error();
  env_.set("SSL_CERT_FILE", (*server)->cert_file());
  auto zem = client((*server)->url());
  ASSERT_NE(zem, nullptr);
  auto first = zem->ask(typical_group());
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().kind, ZemError::Kind::Unavailable);
  EXPECT_FALSE(first.error().message.empty());
  auto second = zem->ask(typical_group());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, "HTTP 429: busy");
  auto third = zem->ask(typical_group());
  ASSERT_TRUE(third.ok()) << third.error().message;
  EXPECT_EQ((*server)->requests().size(), 3u);
}

TEST_F(ZemClientTest, OneConnectionForManyRequests) {
  auto zem = client(server_->url(path()));
  ASSERT_NE(zem, nullptr);
  for (int i = 0; i < 4; ++i) {
    auto response = zem->ask(typical_group());
    ASSERT_TRUE(response.ok()) << response.error().message;
  }
  const std::vector<json::Value> seen = my_requests();
  ASSERT_EQ(seen.size(), 4u);
  for (const json::Value& request : seen) {
    EXPECT_EQ(request.find("connection")->to_u64(), seen[0].find("connection")->to_u64());
  }
}

TEST_F(ZemClientTest, LatencyCoversTheExchange) {
  auto zem = client(server_->url(path("delay_ms=300")));
  ASSERT_NE(zem, nullptr);
  auto response = zem->ask(typical_group());
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_GE(response->latency_ms, 300u);
}

TEST_F(ZemClientTest, DeadlineEndsAServerThatNeverAnswers) {
  auto zem = client(server_->url(path("hang=1")), within(std::chrono::milliseconds(1000)));
  ASSERT_NE(zem, nullptr);
  const auto start = std::chrono::steady_clock::now();
  auto response = zem->ask(typical_group());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().kind, ZemError::Kind::Unavailable);
  EXPECT_NE(response.error().message.find("timed out"), std::string::npos) << response.error().message;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  EXPECT_EQ(my_requests().size(), 1u);
}

TEST_F(ZemClientTest, UntrustedCertificateIsRefused) {
  ScratchDir elsewhere;
  auto other = dravelin::testing::make_certificate((elsewhere.path() / "other").string());
  ASSERT_TRUE(other.ok()) << other.error();
  const std::string empty_dir = (elsewhere.path() / "empty").string();
  std::filesystem::create_directories(empty_dir);
  struct Case {
    const char* name;
    std::optional<std::string> cert_file;
    std::optional<std::string> cert_dir;
  };
  const std::vector<Case> cases = {
      {"system roots only", std::nullopt, std::nullopt},
      {"another certificate", *other, std::nullopt},
      {"a directory without it", std::nullopt, empty_dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    c.cert_file ? env.set("SSL_CERT_FILE", *c.cert_file) : env.unset("SSL_CERT_FILE");
    c.cert_dir ? env.set("SSL_CERT_DIR", *c.cert_dir) : env.unset("SSL_CERT_DIR");
    auto zem = client(server_->url(path()));
    ASSERT_NE(zem, nullptr);
    auto response = zem->ask(typical_group());
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, ZemError::Kind::Unavailable);
    EXPECT_NE(response.error().message.find("certificate"), std::string::npos) << response.error().message;
  }
  EXPECT_TRUE(my_requests().empty());
}

TEST_F(ZemClientTest, TrustThroughACertificateDirectory) {
  ScratchDir trusted;
  std::filesystem::copy_file(server_->cert_file(), trusted.path() / "zem.pem");
  const std::string rehash = "openssl rehash '" + trusted.path().string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(rehash.c_str()), 0);
  env_.unset("SSL_CERT_FILE").set("SSL_CERT_DIR", trusted.path().string());
  auto zem = client(server_->url(path()));
  ASSERT_NE(zem, nullptr);
  auto response = zem->ask(typical_group());
  EXPECT_TRUE(response.ok()) << response.error().message;
}

TEST_F(ZemClientTest, ThroughAConnectProxy) {
  // zem.test resolves nowhere: only a proxy that maps it can reach the server.
  auto proxy = ConnectProxy::start({{"zem.test", "127.0.0.1"}});
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  for (const char* variable : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(variable);
    ScopedEnv env;
    env.set(variable, (*proxy)->url());
    auto zem = client(server_->url(path(), "zem.test"));
    ASSERT_NE(zem, nullptr);
    auto response = zem->ask(typical_group());
    EXPECT_TRUE(response.ok()) << response.error().message;
  }
  const std::vector<json::Value> tunnels = (*proxy)->requests();
  ASSERT_EQ(tunnels.size(), 3u);
  for (const json::Value& tunnel : tunnels) {
    EXPECT_EQ(tunnel.find("method")->as_string(), "CONNECT");
    EXPECT_EQ(tunnel.find("target")->as_string(), "zem.test:" + std::to_string(server_->port()));
  }
  EXPECT_EQ(my_requests().size(), 3u);
}

TEST_F(ZemClientTest, NoProxyGoesDirect) {
  auto proxy = ConnectProxy::start();
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  env_.set("HTTPS_PROXY", (*proxy)->url()).set("NO_PROXY", "localhost");
  auto zem = client(server_->url(path()));
  ASSERT_NE(zem, nullptr);
  auto response = zem->ask(typical_group());
  EXPECT_TRUE(response.ok()) << response.error().message;
  EXPECT_TRUE((*proxy)->requests().empty());
  EXPECT_EQ(my_requests().size(), 1u);
}

TEST_F(ZemClientTest, PlainHttpOnlyToLoopbackAndNeverThroughAProxy) {
  ZemServerOptions options;
  options.tls = false;
  auto plain = ZemServer::start(options);
  ASSERT_TRUE(plain.ok()) << plain.error();
  auto proxy = ConnectProxy::start({{"zem.test", "127.0.0.1"}});
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  // A proxy that would carry the key in clear, were it used.
  env_.set("http_proxy", (*proxy)->url()).set("ALL_PROXY", (*proxy)->url());

  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto zem = client((*plain)->url("/v1/quorent", host));
    ASSERT_NE(zem, nullptr);
    auto response = zem->ask(typical_group());
    EXPECT_TRUE(response.ok()) << response.error().message;
  }
  EXPECT_EQ((*plain)->requests().size(), 2u);

  const std::string outside = (*plain)->url("/v1/quorent", "zem.test");
  auto zem = client(outside);
  ASSERT_NE(zem, nullptr);
  auto response = zem->ask(typical_group());
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().kind, ZemError::Kind::Rejected);
  EXPECT_EQ(response.error().message, *endpoint_refusal(outside));
  EXPECT_TRUE((*proxy)->requests().empty());
  EXPECT_EQ((*plain)->requests().size(), 2u);
}

TEST(EndpointRefusal, PlainHttpNeedsALoopbackHost) {
  struct Case {
    const char* endpoint;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"https://zem.example.com/v1/quorent", false},
      {"HTTPS://zem.example.com/", false},
      {"http://localhost:8080/v1/quorent", false},
      {"http://LocalHost/", false},
      {"http://127.0.0.1/", false},
      {"http://127.200.3.4:1/", false},
      {"http://[::1]:8080/", false},
      {"http://user:secret@127.0.0.1/", false},
      {"http://zem.example.com/v1/quorent", true},
      {"HTTP://zem.example.com/", true},
      {"http://128.0.0.1/", true},
      {"http://10.0.0.1/", true},
      {"http://[::2]/", true},
      {"http://localhost.example.com/", true},
      {"http://127.0.0.1.example.com/", true},
      {"http://localhost@zem.example.com/", true},
      {"zem.example.com/v1/quorent", true},  // no scheme: guessed as http
      {"ftp://zem.example.com/", false},     // not http: the exchange refuses the scheme itself
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const std::optional<std::string> refusal = endpoint_refusal(c.endpoint);
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
      EXPECT_EQ(*refusal, std::string("the endpoint `") + c.endpoint +
                              "` is plain http:// to a host that is not loopback; the API key is sent only over "
                              "https:// (or http:// to localhost, 127.0.0.0/8 or ::1)");
    }
  }
}

TEST_F(ZemClientTest, EndpointsThatCannotBeReached) {
  struct Case {
    const char* name;
    std::string endpoint;
  };
  const std::vector<Case> cases = {
      {"not a URL", "http://[oops/"},
      {"file scheme", "file:///etc/hostname"},
      {"ftp scheme", "ftp://localhost:" + std::to_string(server_->port()) + "/"},
      {"unknown host", "https://zem.invalid/v1/quorent"},
      {"nothing listening", "https://127.0.0.1:1/v1/quorent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A resolver without a network must not hold the test up for the full two minutes.
    auto zem = client(c.endpoint, within(std::chrono::seconds(10)));
    ASSERT_NE(zem, nullptr);
    auto response = zem->ask(typical_group());
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, ZemError::Kind::Unavailable);
    EXPECT_FALSE(response.error().message.empty());
  }
}

TEST_F(ZemClientTest, ReplyBodyIsCapped) {
  // `{"answers":{}}` answers a group without questions; padding makes the body any size.
  const std::string answer = R"({"answers":{}})";
  struct Case {
    const char* name;
    size_t limit;
    size_t body_bytes;
    bool announced;                      // the reply gives its Content-Length
    std::optional<std::string> message;  // none: read whole
  };
  const size_t mib64 = size_t{64} << 20;
  const std::vector<Case> cases = {
      {"at the limit", 4096, 4096, true, std::nullopt},
      {"at the limit, unannounced", 4096, 4096, false, std::nullopt},
      {"one byte over", 4096, 4097, true, "the reply body is larger than 4096 bytes"},
      {"one byte over, unannounced", 4096, 4097, false, "the reply body is larger than 4096 bytes"},
      {"over the default limit", mib64, mib64 + 1, true, "the reply body is larger than 64 MiB"},
      {"over the default limit, unannounced", mib64, mib64 + 1, false, "the reply body is larger than 64 MiB"},
  };
  RequestGroup empty;
  empty.model = "zem-1.13.0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string query =
        "body=" + percent_encoded(answer) + "&pad_bytes=" + std::to_string(c.body_bytes - answer.size()) +
        (c.announced ? "" : "&unsized=1");
    ClientSettings settings;
    settings.max_reply_bytes = c.limit;
    auto zem = client(server_->url(path(query)), settings);
    ASSERT_NE(zem, nullptr);
    auto response = zem->ask(empty);
    if (c.message) {
      ASSERT_FALSE(response.ok());
      EXPECT_EQ(response.error().kind, ZemError::Kind::Unavailable);
      EXPECT_EQ(response.error().message, *c.message);
    } else {
      EXPECT_TRUE(response.ok()) << response.error().message;
    }
  }
}

TEST_F(ZemClientTest, ApiKey) {
  struct Case {
    const char* name;
    std::optional<std::string> value;  // none: unset
    std::optional<std::string> error;  // none: accepted as given
  };
  const std::string control =
      "VELTRANE_API_KEY holds a control character (such as a line break); a key must be one line of printable text";
  const std::vector<Case> cases = {
      {"unset", std::nullopt, "VELTRANE_API_KEY is not set"},
      {"not UTF-8", std::string("key\xFF"), "VELTRANE_API_KEY is not set"},
      {"empty is an empty key", std::string(""), std::nullopt},
      {"printable", std::string("sk-abc.DEF_123 ü"), std::nullopt},
      {"line break would start a header", std::string("k\r\nX-Injected: 1"), control},
      {"line feed alone", std::string("k\n"), control},
      {"tab", std::string("k\tk"), control},
      {"delete", std::string("k\x7F"), control},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    c.value ? env.set("VELTRANE_API_KEY", *c.value) : env.unset("VELTRANE_API_KEY");
    auto key = read_api_key();
    auto made = ZemClient::create(profile_for(server_->url(path())));
    if (c.error) {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.error(), runtime::make_runtime_error(RuntimeErrorCode::ZemRejected, *c.error, false));
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error(), key.error());
    } else {
      ASSERT_TRUE(key.ok());
      EXPECT_EQ(*key, *c.value);
      EXPECT_TRUE(made.ok());
    }
  }
  EXPECT_TRUE(my_requests().empty());
}

TEST_F(ZemClientTest, EmptyKeyIsSentAsAnEmptyBearer) {
  env_.set("VELTRANE_API_KEY", "");
  auto zem = client(server_->url(path()));
  ASSERT_NE(zem, nullptr);
  ASSERT_TRUE(zem->ask(typical_group()).ok());
  const std::vector<json::Value> seen = my_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(header(seen[0], "Authorization"), "Bearer ");
}

}  // namespace
}  // namespace dravelin::zem
