// The JSON control interface against the real server on loopback, over the
// encoder's whole settings page: exact answers for the scanner's rules and
// errors, reads and writes by element kind, secrets and escaping, and the
// unsaved-changes flag that a write raises.
#include <mutex>
#include <string>
#include <vector>

#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_int.h"
#include "params/p_orbeck_koek_error.h"
#include "params/p_string.h"
#include "tests/params/settings_test_support.h"
#include "tests/support/json_check.h"
#include "web/json_api.h"
#include "web/reply_texts.h"
#include "web/session_table.h"
#include "web_test_support.h"

namespace {

using web::SessionTable;
using webtest::RawClient;

// The application stand-in with the encoder's page over a test model.
class PageHost : public webtest::TestHost {
 public:
  PageHost() {
    model.adapters = testAdapters();
    page = std::make_unique<ParamRegistry>(&model, &owner);
    owner.registry = page.get();
    owner.registryReady = true;
  }
  ParamRegistry* webRegistry() override { return page.get(); }

  template <class T>
  T* element(int id) {
    return dynamic_cast<T*>(page->getById(id));
  }

  ParamOwner owner;
  FakeSettingsModel model;
  std::unique_ptr<ParamRegistry> page;
};

class JsonApi : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = webtest::startListening(server_, host_, context_, options_);
    ASSERT_NE(port_, 0);
  }
  void TearDown() override { server_->stop(); }

  // The body of a plain HTTP request for the path (the header checked).
  std::string body(const std::string& path) {
    const std::string reply = webtest::get(port_, path);
    // The worker committed into the model under the request mutex: taking it
    // orders those writes before this thread's reads of the model (the reply
    // on the socket is no ordering the memory model knows).
    std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
    const std::string header = web::kJsonReplyHeader;
    if (reply.compare(0, header.size(), header) != 0) {
      ADD_FAILURE() << path << " gave no JSON header: " << reply.substr(0, 120);
      return reply;
    }
    return reply.substr(header.size());
  }
  static std::string id(int n) { return std::to_string(n); }

  HttpServerOptions options_;
  PageHost host_;
  WebContext context_;
  platform::AlignedUnique<HttpServer> server_;
  int port_ = 0;
};

TEST_F(JsonApi, ScannerRulesAndErrors) {
  const std::string unsupported = "ERROR_UNSUPPORTED_PARAMETER_TYPE";
  const struct {
    std::string path;
    std::string body;
  } cases[] = {
      {"/json-1/", "{  }\n"},
      {"/json-1", "{  }\n"},
      // What stopped the scan is the error; the bracket error only where the
      // text leaves an object open.
      {"/json-1/{{\"new_value\":\"1\"}}", "{ \"error\": \"ERROR_NO_ID_SENT\" }\n"},
      {"/json-1/{{{{{{{{", "{ \"error\": \"ERROR_TOO_MANY_OPENING_BRACKETS, ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      {"/json-1/%7b%7B%7b%7B%7b%7B%7b%7B",
       "{ \"error\": \"ERROR_TOO_MANY_OPENING_BRACKETS, ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      {"/json-1/}", "{ \"error\": \"ERROR_TOO_MANY_CLOSING_BRACKETS\" }\n"},
      {"/json-1/}{", "{ \"error\": \"ERROR_TOO_MANY_CLOSING_BRACKETS, ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      {"/json-1/{\"a:b,c{d}",
       "{ \"error\": \"ERROR_REACHED_END_WITHOUT_CLOSING_QUITE, ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      {"/json-1/{::}", "{ \"error\": \"ERROR_SEMICOLON_FOUND_WITHOUT_KEY\" }\n"},
      {"/json-1/{\"1\":{}},{",
       "{ \"1\": \"ERROR_UNKNOWN_ID\", \"error\": \"ERROR_COMMA_FOUND_BEFORE_VALUE_FOR_KEY, "
       "ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      {"/json-1/{\"" + id(ID_SUBLEVEL_GLOBAL) + "\":{}}", "{ \"10178\": \"" + unsupported + "\" }\n"},
      {"/json-1/{\"" + id(OUTPUT_FM_MPX) + "\":{}}", "{ \"10251\": \"" + unsupported + "\" }\n"},
      // The quoted string holds the colon, comma and braces; it is the ID.
      {"/json-1/{\"a:b,c{d}\":{}}", "{ \"a:b,c{d}\": \"ERROR_UNKNOWN_ID\" }\n"},
      // Three levels: strings there are skipped, and closing back to 2 serves nothing.
      {"/json-1/{\"1\":{{\"x\":\"y\"}}}", "{ \"1\": \"ERROR_UNKNOWN_ID\" }\n"},
      // %00 ends the text; the rest is never read.
      {"/json-1/{%00\"1\":{}}", "{ \"error\": \"ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
  };
  for (const auto& c : cases) {
    const std::string answer = body(c.path);
    EXPECT_EQ(answer, c.body) << c.path;
    // Every answer, errors and all, is one JSON object.
    EXPECT_TRUE(jsoncheck::validJsonUniqueNames(answer)) << c.path << ": " << answer;
  }
  // The check itself refuses the bare error strings answers once held, and
  // a name given twice.
  EXPECT_FALSE(jsoncheck::validJson("{ \"1\": \"ERROR_UNKNOWN_ID\", \"ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"));
  EXPECT_FALSE(jsoncheck::validJson("{ \"458\": { \"text\": \"RC|+1 \xB5s\" } }"));
  EXPECT_TRUE(jsoncheck::validJson("{ \"0\": \"a\", \"0\": \"b\" }"));
  EXPECT_FALSE(jsoncheck::validJsonUniqueNames("{ \"0\": \"a\", \"0\": \"b\" }"));
  EXPECT_FALSE(jsoncheck::validJsonUniqueNames("{ \"x\": { \"e\": 1, \"\\u0065\": 2 } }"));
  EXPECT_TRUE(jsoncheck::validJsonUniqueNames("{ \"x\": { \"e\": 1 }, \"y\": { \"e\": 2 } }"));
  EXPECT_FALSE(server_->unsavedChanges());
}

// Every member of an answer is named once, so a client's parser loses
// nothing: an element's errors are inside its own member (its object's
// "error" when its state is answered), an unknown ID is keyed by the text the
// request gave, an element named again is refused, and the errors that belong
// to no element are the one member "error", joined in order.
TEST_F(JsonApi, EveryMemberIsNamedOnce) {
  const std::string port = id(PARAM_WebserverPort);
  const std::string portState =
      "\"" + port + "\": { \"enabled\": \"1\", \"active\": \"1\", \"value\": \"8080\", \"text\": \"Port|8080\"";
  const std::string b = id(ID_ORBECK_KOEK_ERRORS);
  const struct {
    std::string text;  // URL-encoded
    std::string body;
  } cases[] = {
      {"{\"x\":{},\"y\":{}}", "{ \"x\": \"ERROR_UNKNOWN_ID\", \"y\": \"ERROR_UNKNOWN_ID\" }\n"},
      {"{\"x\":{},\"x\":{}}", "{ \"x\": \"ERROR_UNKNOWN_ID\", \"error\": \"ERROR_ID_REPEATED: x\" }\n"},
      // A carriage return reads back as a line feed: the same name.
      {"{\"x%0D\":{},\"x%0A\":{}}", "{ \"x\\n\": \"ERROR_UNKNOWN_ID\", \"error\": \"ERROR_ID_REPEATED: x\\n\" }\n"},
      // A byte that begins no UTF-8 sequence reads back as its ISO-8859-1 character.
      {"{\"%E9\":{},\"%C3%A9\":{}}",
       "{ \"\\u00e9\": \"ERROR_UNKNOWN_ID\", \"error\": \"ERROR_ID_REPEATED: \xC3\xA9\" }\n"},
      // An unknown ID named like the errors' member.
      {"{\"error\":{}}", "{ \"error\": \"ERROR_UNKNOWN_ID: error\" }\n"},
      // The refusal is the element's, inside its object.
      {"{\"" + port + "\":{\"new_value\":\"0\"}}", "{ " + portState + ", \"error\": \"ERROR_VALUE_REFUSED\" } }\n"},
      {"{\"" + port + "\":{\"new_value\":\"0\"}",
       "{ " + portState + ", \"error\": \"ERROR_VALUE_REFUSED\" }, \"error\": \"ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      // Balanced, with an unknown field: that field is the error, and the
      // scan goes on to the next element.
      {"{\"" + port + "\":{\"x\":\"y\"}}", "{ " + portState + ", \"error\": \"UNKNOWN_KEY_RECEIVED: x\" } }\n"},
      {"{\"" + port + "\":{\"x\":\"1\",\"new_value\":\"0\",\"y\":\"2\"},\"z\":{}}",
       "{ " + portState +
           ", \"error\": \"UNKNOWN_KEY_RECEIVED: x, UNKNOWN_KEY_RECEIVED: y, ERROR_VALUE_REFUSED\" }, "
           "\"z\": \"ERROR_UNKNOWN_ID\" }\n"},
      // The same element under two texts of its ID.
      {"{\"" + port + "\":{},\"0" + port + "\":{\"new_value\":\"8181\"}}",
       "{ " + portState + " }, \"error\": \"ERROR_ID_REPEATED: 0" + port + "\" }\n"},
      // Elements answered without an object carry their errors as their text.
      {"{\"" + id(ID_SUBLEVEL_GLOBAL) + "\":{\"k\":\"v\"},\"q\":{\"k\":\"v\"}}",
       "{ \"10178\": \"UNKNOWN_KEY_RECEIVED: k, ERROR_UNSUPPORTED_PARAMETER_TYPE\", "
       "\"q\": \"UNKNOWN_KEY_RECEIVED: k, ERROR_UNKNOWN_ID\" }\n"},
      {"{\"" + b + "\":{\"k\":\"v\"}}", "{ \"" + b + "\": { \"error\": \"UNKNOWN_KEY_RECEIVED: k\" } }\n"},
      // Several errors at once, of elements and of none.
      {"{\"x\":{\"k\":\"v\"},\"" + port + "\":{\"new_value\":\"inf\"},\"error\":{},\"" + port + "\":{},{}",
       "{ \"x\": \"UNKNOWN_KEY_RECEIVED: k, ERROR_UNKNOWN_ID\", " + portState +
           ", \"error\": \"ERROR_VALUE_REFUSED\" }, \"error\": \"ERROR_UNKNOWN_ID: error, ERROR_ID_REPEATED: " + port +
           ", ERROR_NO_ID_SENT, ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
  };
  for (const auto& c : cases) {
    const std::string answer = body("/json-1/" + c.text);
    EXPECT_EQ(answer, c.body) << c.text;
    EXPECT_TRUE(jsoncheck::validJsonUniqueNames(answer)) << c.text << ": " << answer;
  }
  // Nothing was written: the refusals held, and the repeated element was
  // not served.
  EXPECT_FALSE(server_->unsavedChanges());
  EXPECT_EQ(host_.model.webPort, 8080);
}

TEST_F(JsonApi, PercentDecodingAndUnknownKeys) {
  // %41%4a%4A is AJJ: the key comes back decoded (and escaped) inside the
  // element's answer.
  const std::string enable = id(PARAM_WebserverEnable);
  EXPECT_EQ(body("/json-1/{\"" + enable + "\":{\"%41%4a%4A\":\"1\"}}"),
            "{ \"" + enable +
                "\": { \"enabled\": \"1\", \"active\": \"1\", \"value\": \"1\", \"text\": \"Enable web interface|YES\""
                ", \"error\": \"UNKNOWN_KEY_RECEIVED: AJJ\" } }\n");
  // A decoded quote ends the key; a backslash in it is escaped in the answer.
  const std::string reply = body("/json-1/{\"" + enable + "\":{\"a%5Cb\":\"\"}}");
  EXPECT_NE(reply.find(", \"error\": \"UNKNOWN_KEY_RECEIVED: a\\\\b\" } }\n"), std::string::npos) << reply;

  const struct {
    std::string text;
    std::string decoded;
  } decodings[] = {
      {"%41%4a%4A", "AJJ"}, {"%2f+a%7B%7b", "/ a{{"},      {"ab%", "ab%"}, {"ab%4", "ab@"},
      {"a%zzb", "a"},  // a non-hex digit counts 0: a decoded zero ends the text
      {"a%00b", "a"},       {"%e2%82%ac", "\xe2\x82\xac"},
  };
  for (const auto& d : decodings) {
    std::string text = d.text;
    web::urlDecodeInPlace(text.data());
    EXPECT_STREQ(text.c_str(), d.decoded.c_str()) << d.text;
  }
}

TEST_F(JsonApi, ReadsAndWritesByElementKind) {
  const std::string delay = id(PARAM_KVLK_RedundancyPacketDelay);
  const std::string keyframe = id(PARAM_KVLK_ResetInterval);
  const std::string version = id(PARAM_KVLK_Version);
  const std::string port = id(PARAM_WebserverPort);

  // A read writes nothing.
  EXPECT_EQ(body("/json-1/{\"" + delay + "\":{}}"),
            "{ \"" + delay +
                "\": { \"enabled\": \"1\", \"active\": \"1\", \"value\": \"64\", "
                "\"text\": \"Error correction size / Delay|64 packets\" } }\n");
  EXPECT_FALSE(server_->unsavedChanges());

  // Two writes in one request; the answers show the values taken, separated by ", ".
  EXPECT_EQ(body("/json-1/{\"" + delay + "\":{\"forced\":\"1\",\"new_value\":\"300\"},\"" + keyframe +
                 "\":{\"new_value\":\"2.25\"}}"),
            "{ \"" + delay +
                "\": { \"enabled\": \"1\", \"active\": \"1\", \"value\": \"255\", "
                "\"text\": \"Error correction size / Delay|255 packets\" }, \"" +
                keyframe +
                "\": { \"enabled\": \"1\", \"active\": \"1\", \"value\": \"2.250000\", "
                "\"text\": \"Keyframe interval|2.2 sec\" } }\n");
  EXPECT_TRUE(server_->unsavedChanges());
  // The completion committed them into the model.
  EXPECT_EQ(host_.model.block.correctionSize, 255);
  EXPECT_FLOAT_EQ(host_.model.block.keyframeInterval, 2.25f);

  // Values that are not finite single-precision numbers are refused; an
  // unquoted number is no value at all.
  for (const char* v : {"\"1e39\"", "\"-1e39\"", "\"inf\"", "\"nan\"", "3"}) {
    const std::string reply = body("/json-1/{\"" + keyframe + "\":{\"new_value\":" + v + "}}");
    EXPECT_NE(reply.find("\"value\": \"2.250000\""), std::string::npos) << v << ": " << reply;
    // A refused value says so inside the element's answer.
    EXPECT_EQ(reply.find(", \"error\": \"ERROR_VALUE_REFUSED\" }") != std::string::npos, v[0] == '"') << reply;
  }
  // An integer beyond 32 bits saturates, then the element's range holds it.
  EXPECT_NE(body("/json-1/{\"" + delay + "\":{\"new_value\":\"-99999999999\"}}").find("\"value\": \"0\""),
            std::string::npos);
  // An integer written in another number form is read whole, not up to its
  // first non-digit.
  EXPECT_NE(body("/json-1/{\"" + delay + "\":{\"new_value\":\"1e2\"}}").find("\"value\": \"100\""),
            std::string::npos);

  // A waveform answers its recent peak, here silence: the lowest level.
  const std::string wave = id(OUTPUT_FM_WAVE);
  EXPECT_EQ(body("/json-1/{\"" + wave + "\":{\"new_value\":\"1\"}}"),
            "{ \"" + wave +
                "\": { \"enabled\": \"1\", \"active\": \"1\", \"value\": \"0.000000\", "
                "\"value_db\": \"-120.000000\" } }\n");

  // An option is named by its settings-file text, shown or not.
  EXPECT_NE(
      body("/json-1/{\"" + version + "\":{\"new_value\":\"2\"}}").find("\"value\": \"2\", \"text\": \"Version|2\""),
      std::string::npos);
  EXPECT_EQ(host_.model.block.encoderMode, 1);
}

TEST_F(JsonApi, ButtonsArePressedOnlyWhenAsked) {
  const std::string password = id(NOSAVEPARAM_KVLK_Password);
  const std::string toHash = id(NOSAVEPARAM_KVLK_Password_Apply);
  const std::string activate = id(NOSAVEPARAM_KVLK_Hash_Apply);
  const std::string hash = id(NOSAVEPARAM_KVLK_Hash);
  // Typing a password and a hash enables both buttons after the commit.
  body("/json-1/{\"" + password + "\":{\"new_value\":\"secret\"},\"" + hash +
       "\":{\"new_value\":\"00112233445566778899aabbccddeeff\"}}");
  const std::string read = body("/json-1/{\"" + toHash + "\":{},\"" + activate + "\":{\"forced\":\"1\"}}");
  EXPECT_EQ(read, "{ \"" + toHash +
                      "\": { \"enabled\": \"1\", \"active\": \"1\", \"text\": \"Password to hash|\" }, \"" + activate +
                      "\": { \"enabled\": \"1\", \"active\": \"1\", \"text\": \"Activate hash|\" } }\n");
  EXPECT_TRUE(host_.model.passwordViews.empty());
  EXPECT_TRUE(host_.model.hashViews.empty());

  body("/json-1/{\"" + toHash + "\":{\"new_value\":\"1\"}}");
  EXPECT_EQ(host_.model.passwordViews, std::vector<int>{SessionTable::kSessionlessViewBase});
  body("/json-1/{\"" + activate + "\":{\"new_value\":\"\"}}");
  EXPECT_EQ(host_.model.hashViews, std::vector<int>{SessionTable::kSessionlessViewBase});
}

TEST_F(JsonApi, SecretsAreWrittenButNeverAnswered) {
  const char* key = "0123456789abcdef0123456789ABCDEF";
  for (int secret : {PARAM_KVLK_Key, NOSAVEPARAM_KVLK_Password, NOSAVEPARAM_KVLK_Hash}) {
    const std::string reply = body("/json-1/{\"" + id(secret) + "\":{\"new_value\":\"" + key + "\"}}");
    EXPECT_EQ(reply.find(key), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"value\": \"\""), std::string::npos) << reply;
  }
  // The typed password and hash reached the model (the active key is set only
  // through them, never typed).
  EXPECT_STREQ(host_.model.block.newPassword, key);
  EXPECT_STREQ(host_.model.block.newHashKey, key);
  EXPECT_TRUE(host_.model.keysSet.empty());
}

TEST_F(JsonApi, TextsAreEscaped) {
  auto* board = host_.element<POrbeckKoekError>(ID_ORBECK_KOEK_ERRORS);
  ASSERT_NE(board, nullptr);
  board->addMessage("say \"hi\"\\ now\r\nnext\x01", 0);
  board->addMessage("second", 0);
  const std::string b = id(ID_ORBECK_KOEK_ERRORS);
  EXPECT_EQ(body("/json-1/{\"" + b + "\":{}}"),
            "{ \"" + b +
                "\": { \"0\": { \"count\": 1, \"text\": \"say \\\"hi\\\"\\\\ now\\n\\nnext\\u0001\" }, "
                "\"1\": { \"count\": 1, \"text\": \"second\" } } }\n");
  // Dismissing all leaves nothing between the braces, and writes no setting.
  EXPECT_EQ(body("/json-1/{\"" + b + "\":{\"new_value\":\"-1\"}}"), "{ \"" + b + "\": {  } }\n");
  EXPECT_FALSE(server_->unsavedChanges());

  // A text element's own value, with a double quote in it, comes back escaped.
  const std::string name = id(PARAM_KVLK_GpsNmeaDeviceName);
  auto* text = host_.element<PString>(PARAM_KVLK_GpsNmeaDeviceName);
  ASSERT_NE(text, nullptr);
  text->setValue("dev \"a\"");
  const std::string reply = body("/json-1/{\"" + name + "\":{}}");
  EXPECT_NE(reply.find("\"value\": \"dev \\\"a\\\"\", \"text\": \"Name|dev \\\"a\\\"\""), std::string::npos) << reply;
}

TEST_F(JsonApi, ListCountIsNotWrittenDirectly) {
  const std::string list = id(PARAM_KVLK_OUTPUTCOUNT);
  EXPECT_EQ(body("/json-1/{\"" + list + "\":{\"new_value\":\"7\"}}"),
            "{ \"" + list +
                "\": { \"enabled\": \"1\", \"active\": \"1\", \"value\": \"1\", \"text\": \"Kovalink targets\" } }\n");
  EXPECT_FALSE(server_->unsavedChanges());
  // Rows written through their elements are committed, and the list counts
  // them.
  for (int row : {0, 1}) {
    body("/json-1/{\"" + id(PARAM_KVLK_Enabled_0 + row) + "\":{\"new_value\":\"1\"},\"" + id(PARAM_KVLK_IP_0 + row) +
         "\":{\"new_value\":\"127.0.0.1\"}}");
  }
  EXPECT_TRUE(host_.model.block.enabled[0]);
  EXPECT_STREQ(host_.model.block.host[0], "127.0.0.1");
  EXPECT_TRUE(host_.model.block.enabled[1]);
  EXPECT_STREQ(host_.model.block.host[1], "127.0.0.1");
  EXPECT_NE(body("/json-1/{\"" + list + "\":{}}").find("\"value\": \"2\""), std::string::npos);
}

// A destination's interface chosen over JSON, by its key or by the entry
// value the update exchange uses, and over "/update": each path stores the
// interface's key, which the sender binds to ("Automatic" none).
TEST_F(JsonApi, DestinationInterfaceIsStoredByItsKeyOverEitherPath) {
  // eth0 is 10.0.0.1, eth1 192.168.1.2: their entry values are the addresses.
  const int eth0 = 0x0A000001;
  const auto eth1 = static_cast<std::int32_t>(0xC0A80102u);
  for (int row = 0; row < 8; ++row) {
    body("/json-1/{\"" + id(PARAM_KVLK_Enabled_0 + row) + "\":{\"new_value\":\"1\"},\"" + id(PARAM_KVLK_IP_0 + row) +
         "\":{\"new_value\":\"127.0.0.1\"}}");
  }
  const auto json = [&](int row, const std::string& value) {
    return body("/json-1/{\"" + id(PARAM_KVLK_Interface_0 + row) + "\":{\"new_value\":\"" + value + "\"}}");
  };
  const auto update = [&](int row, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    webtest::get(port_, "/update-1/" + id(PARAM_KVLK_Interface_0 + row) + ",0,0,0,0," + std::to_string(bits & 0xFFFF) +
                            "," + std::to_string(bits >> 16) + "/");
  };
  const struct {
    int row;
    std::string json;     // the value written over JSON; empty: over "/update"
    std::int32_t update;  // the entry value written over "/update"
    const char* key;
    std::int32_t choice;
  } cases[] = {
      {0, "167772161", 0, "eth0", eth0},       // the entry value, as "/update" names it
      {1, "", eth0, "eth0", eth0},             // the same choice over "/update"
      {2, "eth1", 0, "eth1", eth1},            // the key
      {3, "3232235778", 0, "eth1", eth1},      // an entry value above 2^31, unsigned
      {4, "-1062731518%20", 0, "eth1", eth1},  // signed, a trailing blank
      {5, "12345", 0, "12345", kNoEnumValue},  // no entry's: kept as a name not detected
      // "Automatic" binds no interface: the system's route.
      {6, "Automatic", 0, "", 0},
      {7, "0", 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    if (c.json.empty()) {
      update(c.row, c.update);
    } else {
      const std::string reply = json(c.row, c.json);
      const std::string key = c.choice == 0 ? "Automatic" : c.key;
      EXPECT_NE(reply.find("\"value\": \"" + key + "\""), std::string::npos) << reply;
    }
    std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
    EXPECT_STREQ(host_.model.block.interfaceName[c.row], c.key);
    EXPECT_EQ(host_.model.block.interfaceChoice[c.row], c.choice);
  }
  // A choice's key still wins over an entry value of the same text.
  const std::string version = body("/json-1/{\"" + id(PARAM_KVLK_Version) + "\":{\"new_value\":\"1\"}}");
  EXPECT_NE(version.find("\"value\": \"1\""), std::string::npos) << version;
}

// The web interface's own port: no write from the web may lock the operator
// out. A refused value leaves the element as it was, the element's answer
// carries it and its error member, and nothing is marked unsaved.
TEST_F(JsonApi, WebPortWritesThatWouldLockTheOperatorOutAreRefused) {
  const std::string port = id(PARAM_WebserverPort);
  for (const char* typed : {"0", "1e39", "", "abc", "70000", "-8080", "80x", "1.5e3", "00"}) {
    SCOPED_TRACE(typed);
    const std::string reply = body("/json-1/{\"" + port + "\":{\"new_value\":\"" + typed + "\"}}");
    EXPECT_NE(reply.find("\"value\": \"8080\""), std::string::npos) << reply;
    EXPECT_NE(reply.find(", \"error\": \"ERROR_VALUE_REFUSED\" } }\n"), std::string::npos) << reply;
    EXPECT_TRUE(jsoncheck::validJsonUniqueNames(reply)) << reply;
  }
  EXPECT_FALSE(server_->unsavedChanges());
  EXPECT_EQ(host_.model.webPort, 8080);
  // A whole number in range is taken (this test server stays where it runs).
  const std::string reply = body("/json-1/{\"" + port + "\":{\"new_value\":\"%20%2B8181%20\"}}");
  EXPECT_NE(reply.find("\"value\": \"8181\""), std::string::npos) << reply;
  EXPECT_EQ(reply.find("error"), std::string::npos) << reply;
  EXPECT_EQ(host_.model.webPort, 8181);
}

// The tilt time constant: a value its slider cannot reach is taken as the
// nearest one it can, so every view's slider shows where it is.
TEST_F(JsonApi, TiltTimeConstantStaysWithinItsSlider) {
  body("/json-1/{\"" + id(PARAM_inputtilt_on) + "\":{\"new_value\":\"1\"}}");
  auto* tilt = host_.element<PFloat>(PARAM_inputtilt_rc);
  ASSERT_NE(tilt, nullptr);
  const struct {
    const char* typed;
    const char* value;
  } cases[] = {
      {"", "0.005000"},     {"0", "0.005000"},   {"abc", "0.005000"}, {"1e-50", "0.005000"},
      {"-0", "-0.005000"},  {"0.002", "0.005000"}, {"-0.25", "-0.250000"}, {"9", "5.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string reply = body("/json-1/{\"458\":{\"new_value\":\"" + std::string(c.typed) + "\"}}");
    EXPECT_NE(reply.find("\"value\": \"" + std::string(c.value) + "\""), std::string::npos) << reply;
    EXPECT_TRUE(jsoncheck::validJson(reply)) << reply;
    // The position the update records report: within the slider's 10,000 steps.
    const float at = [&] {
      std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
      return tilt->position() * tilt->span();
    }();
    EXPECT_GE(at, 0.0f);
    EXPECT_LE(at, 10000.0f);
  }
}

// Texts are UTF-8 in and out: a UTF-8 text comes back byte for byte, one in
// ISO-8859-1 (an older client) is converted, and the micro sign of the tilt
// label is UTF-8, so every answer is valid JSON.
TEST_F(JsonApi, TextsAreAnsweredInUtf8) {
  const std::string host = id(PARAM_KVLK_IP_0);
  body("/json-1/{\"" + id(PARAM_KVLK_Enabled_0) + "\":{\"new_value\":\"1\"}}");
  const struct {
    const char* sent;  // URL-encoded
    std::string answered;
  } cases[] = {
      {"%C3%A9%E2%82%AC%C2%B5", "\xC3\xA9\xE2\x82\xAC\xC2\xB5"},
      {"caf%E9%20%B5", "caf\xC3\xA9 \xC2\xB5"},
  };
  for (const auto& c : cases) {
    const std::string reply = body("/json-1/{\"" + host + "\":{\"new_value\":\"" + c.sent + "\"}}");
    EXPECT_NE(reply.find("\"value\": \"" + c.answered + "\""), std::string::npos) << reply;
    EXPECT_TRUE(jsoncheck::validJson(reply)) << reply;
  }
  EXPECT_STREQ(host_.model.block.host[0], "caf\xC3\xA9 \xC2\xB5");
  body("/json-1/{\"" + id(PARAM_inputtilt_on) + "\":{\"new_value\":\"1\"}}");
  const std::string tilt = body("/json-1/{\"458\":{\"new_value\":\"0.0125\"}}");
  EXPECT_NE(tilt.find("\"text\": \"RC|+12,500 \xC2\xB5s\""), std::string::npos) << tilt;
  EXPECT_TRUE(jsoncheck::validJson(tilt)) << tilt;
}

// The program's own server, which follows the web port written from the web.
class JsonApiOwnPort : public JsonApi {
 protected:
  JsonApiOwnPort() { options_.followsWebPortSetting = true; }
};

bool connects(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The server moves to a new web port only once it has bound it: to a port
// another program holds it does not move (the old port keeps serving, the
// board says why, the setting stays); to a free one it moves, and answers
// there.
TEST_F(JsonApiOwnPort, MovesOnlyToAPortItHasBound) {
  const std::string port = id(PARAM_WebserverPort);
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  socklen_t length = sizeof a;
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&a), &length), 0);
  const std::string taken = std::to_string(ntohs(a.sin_port));

  std::string reply = body("/json-1/{\"" + port + "\":{\"new_value\":\"" + taken + "\"}}");
  EXPECT_NE(reply.find("\"value\": \"8080\""), std::string::npos) << reply;
  EXPECT_NE(reply.find("\"error\": \"ERROR_VALUE_REFUSED\""), std::string::npos) << reply;
  EXPECT_TRUE(host_.boardHas("Web interface stays on port " + std::to_string(port_) + ": it cannot listen on port " +
                             taken + " (bind failed: Address already in use"));
  EXPECT_FALSE(server_->unsavedChanges());
  EXPECT_EQ(body("/json-1/"), "{  }\n");  // still served on the old port
  ::close(held);

  const std::string next = std::to_string(webtest::freeLoopbackPort());
  reply = body("/json-1/{\"" + port + "\":{\"new_value\":\"" + next + "\"}}");
  EXPECT_NE(reply.find("\"value\": \"" + next + "\""), std::string::npos) << reply;
  EXPECT_EQ(reply.find("error"), std::string::npos) << reply;
  EXPECT_EQ(webtest::get(std::stoi(next), "/json-1/"), std::string(web::kJsonReplyHeader) + "{  }\n");
  EXPECT_TRUE(host_.boardHas("Web interface moved to port " + next));
  EXPECT_EQ(host_.model.webPort, std::stoi(next));
  // The listener took the new socket before it accepted there: the old port is closed.
  EXPECT_FALSE(connects(port_));
}

TEST_F(JsonApi, SessionsAndWebSocketFraming) {
  // A GUI index that names no session gets the session error.
  EXPECT_EQ(webtest::get(port_, "/json5/").compare(0, 12, "HTTP/1.0 409"), 0);

  // Over WebSocket the answer is one text message without a header.
  webtest::WebSocketClient ws(port_);
  ASSERT_TRUE(ws.upgraded());
  ws.sendText("/json-1/{\"1\":{}}");
  webtest::Frame f = ws.read();
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.first, 0x81);
  EXPECT_EQ(f.payload, "{ \"1\": \"ERROR_UNKNOWN_ID\" }\n");
  // The connection stays open for the next request.
  ws.sendText("/json-1/");
  f = ws.read();
  EXPECT_EQ(f.payload, "{  }\n");
}

}  // namespace
