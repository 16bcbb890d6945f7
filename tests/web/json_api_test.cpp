// The JSON control interface against the real server on loopback, over the
// encoder's whole settings page: exact answers for the scanner's rules and
// errors, strings read with every JSON escape and refused with a control
// character written raw, writes refused as a whole when
// they cannot be applied as given, reads and writes by element kind, the one
// rule by which both paths choose a choice's entry, secrets and escaping, and
// the unsaved-changes flag that a write raises.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_int.h"
#include "params/p_orbeck_koek_error.h"
#include "params/p_string.h"
#include "tests/support/json_check.h"
#include "web/element_kinds.h"
#include "web/exchange/json_api.h"
#include "web/exchange/number_text.h"
#include "web/exchange/session_table.h"
#include "web/server/reply_texts.h"
#include "tests/web/page_host.h"

namespace {

using web::SessionTable;
using webtest::RawClient;

using webtest::PageHost;
using webtest::urlEncoded;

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
      // What stopped the reading is the error; the bracket error only where the
      // text leaves an object open.
      {"/json-1/{{\"new_value\":\"1\"}}", "{ \"error\": \"ERROR_NO_ID_SENT\" }\n"},
      {"/json-1/{{{{{{{{", "{ \"error\": \"ERROR_NO_ID_SENT, ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      {"/json-1/%7b%7B%7b%7B%7b%7B%7b%7B", "{ \"error\": \"ERROR_NO_ID_SENT, ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      // An eighth opening bracket, objects and arrays alike.
      {"/json-1/{\"1\":{\"a\":{\"b\":{\"c\":{\"d\":{\"e\":{\"f\":{}}}}}}}}",
       "{ \"error\": \"ERROR_TOO_MANY_OPENING_BRACKETS\" }\n"},
      {"/json-1/{\"1\":{\"a\":[[[[[[]]]]]]}}", "{ \"error\": \"ERROR_TOO_MANY_OPENING_BRACKETS\" }\n"},
      {"/json-1/{\"1\":{\"a\":[[[[[]]]]]}}",
       "{ \"1\": \"UNKNOWN_KEY_RECEIVED: a, ERROR_VALUE_NOT_TEXT: a, ERROR_UNKNOWN_ID\" }\n"},
      {"/json-1/}", "{ \"error\": \"ERROR_TOO_MANY_CLOSING_BRACKETS\" }\n"},
      {"/json-1/}{", "{ \"error\": \"ERROR_TOO_MANY_CLOSING_BRACKETS, ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      {"/json-1/{\"a:b,c{d}",
       "{ \"error\": \"ERROR_REACHED_END_WITHOUT_CLOSING_QUITE, ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      {"/json-1/{::}", "{ \"error\": \"ERROR_SEMICOLON_FOUND_WITHOUT_KEY\" }\n"},
      // A fault of the syntax refuses the request whole: no element is answered.
      {"/json-1/{\"1\":{},,}", "{ \"error\": \"ERROR_COMMA_FOUND_BEFORE_VALUE_FOR_KEY\" }\n"},
      {"/json-1/{\"" + id(ID_SUBLEVEL_GLOBAL) + "\":{}}", "{ \"10178\": \"" + unsupported + "\" }\n"},
      {"/json-1/{\"" + id(OUTPUT_FM_MPX) + "\":{}}", "{ \"10251\": \"" + unsupported + "\" }\n"},
      // The quoted string holds the colon, comma and braces; it is the ID.
      {"/json-1/{\"a:b,c{d}\":{}}", "{ \"a:b,c{d}\": \"ERROR_UNKNOWN_ID\" }\n"},
      // Three levels: an object as a field's value is no text; one without a
      // name is no JSON.
      {"/json-1/{\"1\":{\"a\":{\"x\":\"y\"}}}",
       "{ \"1\": \"UNKNOWN_KEY_RECEIVED: a, ERROR_VALUE_NOT_TEXT: a, ERROR_UNKNOWN_ID\" }\n"},
      {"/json-1/{\"1\":{{\"x\":\"y\"}}}", "{ \"error\": \"ERROR_NO_KEY_SENT\" }\n"},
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
      // A carriage return is answered as one: another name than a line feed's.
      {"{\"x%5Cr\":{},\"x%5Cn\":{}}", "{ \"x\\r\": \"ERROR_UNKNOWN_ID\", \"x\\n\": \"ERROR_UNKNOWN_ID\" }\n"},
      {"{\"%C3%A9\":{},\"\\u00e9\":{}}",
       "{ \"\xC3\xA9\": \"ERROR_UNKNOWN_ID\", \"error\": \"ERROR_ID_REPEATED: \xC3\xA9\" }\n"},
      // An unknown ID named like the errors' member.
      {"{\"error\":{}}", "{ \"error\": \"ERROR_UNKNOWN_ID: error\" }\n"},
      // The refusal is the element's, inside its object.
      {"{\"" + port + "\":{\"new_value\":\"0\"}}", "{ " + portState + ", \"error\": \"ERROR_VALUE_REFUSED\" } }\n"},
      // A request that is no JSON object answers its fault alone.
      {"{\"" + port + "\":{\"new_value\":\"0\"}", "{ \"error\": \"ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      // Balanced, with an unknown field: that field is the error, and the
      // scan goes on to the next element.
      {"{\"" + port + "\":{\"x\":\"y\"}}", "{ " + portState + ", \"error\": \"UNKNOWN_KEY_RECEIVED: x\" } }\n"},
      {"{\"" + port + "\":{\"x\":\"1\",\"new_value\":\"0\",\"y\":\"2\"},\"z\":{}}",
       "{ " + portState +
           ", \"error\": \"UNKNOWN_KEY_RECEIVED: x, UNKNOWN_KEY_RECEIVED: y, ERROR_VALUE_REFUSED\" }, "
           "\"z\": \"ERROR_UNKNOWN_ID\" }\n"},
      // An element named under another text of its ID refuses the request
      // whole.
      {"{\"" + port + "\":{},\"0" + port + "\":{\"new_value\":\"8181\"}}",
       "{ \"error\": \"ERROR_ID_NOT_PLAIN_DIGITS: 0" + port + "\" }\n"},
      // Elements answered without an object carry their errors as their text.
      {"{\"" + id(ID_SUBLEVEL_GLOBAL) + "\":{\"k\":\"v\"},\"q\":{\"k\":\"v\"}}",
       "{ \"10178\": \"UNKNOWN_KEY_RECEIVED: k, ERROR_UNSUPPORTED_PARAMETER_TYPE\", "
       "\"q\": \"UNKNOWN_KEY_RECEIVED: k, ERROR_UNKNOWN_ID\" }\n"},
      {"{\"" + b + "\":{\"k\":\"v\"}}", "{ \"" + b + "\": { \"error\": \"UNKNOWN_KEY_RECEIVED: k\" } }\n"},
      // Several errors at once, of elements and of none.
      {"{\"x\":{\"k\":\"v\"},\"" + port + "\":{\"new_value\":\"0\"},\"error\":{},\"" + port + "\":{},\"y\":[]}",
       "{ \"x\": \"UNKNOWN_KEY_RECEIVED: k, ERROR_UNKNOWN_ID\", " + portState +
           ", \"error\": \"ERROR_VALUE_REFUSED\" }, \"y\": \"ERROR_ELEMENT_NOT_AN_OBJECT, ERROR_UNKNOWN_ID\", "
           "\"error\": \"ERROR_UNKNOWN_ID: error, ERROR_ID_REPEATED: " +
           port + "\" }\n"},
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

// A request is one JSON object in UTF-8, naming elements by their plain
// numbers: text after the object (a second object among it), text before
// it, invalid UTF-8 anywhere, an ID written with a leading zero, a blank, a
// sign or a letter after it refuse the request whole. The answer is the
// error alone; nothing of the request is applied, not even the elements
// before the fault. Blanks around the object are fine.
TEST_F(JsonApi, ARequestIsOneObjectInUtf8) {
  const std::string port = id(PARAM_KVLK_Port_0);
  const std::string host = id(PARAM_KVLK_IP_0);
  const std::string write = "{\"" + port + "\":{\"new_value\":\"42007\"}}";
  const std::string after = "ERROR_TEXT_AFTER_OBJECT";
  const std::string before = "ERROR_TEXT_BEFORE_OBJECT";
  const std::string utf8 = "ERROR_INVALID_UTF8";
  const std::string notPlain = "ERROR_ID_NOT_PLAIN_DIGITS: ";
  const struct {
    std::string text;  // URL-encoded where it must be
    std::string error;
  } cases[] = {
      {write + "%20x", after},
      {write + write, after},
      {write + "%20{}", after},
      {write + "}", after},
      {write + ",", after},
      {write + "%0A%20[]", after},
      {"x" + write, before},
      {"[" + write + "]", before},
      {"\"a\"" + write, before},
      {"{\"" + host + "\":{\"new_value\":\"x%FF%FEy\"}}", utf8},
      {"{\"" + host + "\":{\"new_value\":\"%C0%AF\"}}", utf8},        // an overlong "/"
      {"{\"" + host + "\":{\"new_value\":\"%ED%A0%80\"}}", utf8},     // a surrogate
      {"{\"" + host + "\":{\"new_value\":\"%F4%90%80%80\"}}", utf8},  // above U+10FFFF
      {"{\"" + host + "\":{\"new_value\":\"%C3\"}}", utf8},           // cut
      {write + "%FF", utf8},
      {"{\"0" + port + "\":{\"new_value\":\"42007\"}}", notPlain + "0" + port},
      {"{\"%20" + port + "\":{\"new_value\":\"42007\"}}", notPlain + " " + port},
      {"{\"" + port + "%20\":{\"new_value\":\"42007\"}}", notPlain + port + " "},
      {"{\"%2B" + port + "\":{\"new_value\":\"42007\"}}", notPlain + "+" + port},
      {"{\"" + port + "x\":{\"new_value\":\"42007\"}}", notPlain + port + "x"},
      {"{\"%5Cu0030" + port + "\":{\"new_value\":\"42007\"}}", notPlain + "0" + port},  // \u0030 is "0"
      {"{\"-1\":{}}", notPlain + "-1"},
      {"{\"00\":{}}", notPlain + "00"},
      // The fault in the second element refuses the first one's write too.
      {"{\"" + port + "\":{\"new_value\":\"42007\"},\"0" + port + "\":{}}", notPlain + "0" + port},
  };
  auto* portElement = host_.element<PDec>(PARAM_KVLK_Port_0);
  auto* hostElement = host_.element<PString>(PARAM_KVLK_IP_0);
  ASSERT_NE(portElement, nullptr);
  ASSERT_NE(hostElement, nullptr);
  std::string hostBefore;
  {
    std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
    portElement->setValue(30001);
    hostBefore = hostElement->get();
  }
  for (const auto& c : cases) {
    const std::string answer = body("/json-1/" + c.text);
    EXPECT_EQ(answer, "{ \"error\": \"" + c.error + "\" }\n") << c.text;
    EXPECT_TRUE(jsoncheck::validJsonUniqueNames(answer)) << c.text << ": " << answer;
    std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
    EXPECT_EQ(portElement->get(), 30001) << c.text;
    EXPECT_EQ(hostElement->get(), hostBefore) << c.text;
  }
  EXPECT_FALSE(server_->unsavedChanges());

  // Plain IDs and names that are no number are read as before; blanks
  // (JSON's white space) around the object are fine.
  EXPECT_EQ(body("/json-1/{\"0\":{},\"x%20\":{}}"), "{ \"0\": \"ERROR_UNKNOWN_ID\", \"x \": \"ERROR_UNKNOWN_ID\" }\n");
  const std::string taken = body("/json-1/%20%0D%0A%09" + write + "%20%09%0D%0A");
  EXPECT_NE(taken.find("\"value\": \"42007\""), std::string::npos) << taken;
  EXPECT_EQ(taken.find("error"), std::string::npos) << taken;
  EXPECT_TRUE(server_->unsavedChanges());
  std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
  EXPECT_EQ(portElement->get(), 42007);
}

// A request with a fault of JSON's syntax anywhere is refused whole: no
// element of it is applied, not even those before the fault, and the answer
// is the fault (with the bracket error where the text leaves an object
// open). An element given as an array, a string, a number or a literal is
// no fault of the request: its member says so, and nothing of it is applied.
TEST_F(JsonApi, ARequestWithAFaultOfSyntaxAppliesNothing) {
  const std::string delay = id(PARAM_KVLK_RedundancyPacketDelay);        // 4588
  const std::string overhead = id(PARAM_KVLK_RedundancyPacketOverhead);  // 4589
  const std::string first = "\"" + delay + "\":{\"new_value\":\"12\"}";
  const std::string brackets = "ERROR_NOT_ALL_BRACKETS_MATCHED";
  const struct {
    std::string text;
    std::string error;  // the member "error"; empty: the element's own member, below
  } cases[] = {
      // A missing colon, between elements and inside one.
      {"{" + first + ",\"" + overhead + "\"{\"new_value\":\"13\"}}", "ERROR_MISSING_COLON"},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\" \"13\"}}", "ERROR_MISSING_COLON"},
      // A missing comma.
      {"{" + first + "\"" + overhead + "\":{\"new_value\":\"13\"}}", "ERROR_MISSING_COMMA"},
      {"{" + first + ",\"" + overhead + "\":{\"forced\":\"1\" \"new_value\":\"13\"}}", "ERROR_MISSING_COMMA"},
      // A trailing comma, after the elements and after a field.
      {"{" + first + ",}", "ERROR_TRAILING_COMMA"},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":\"13\",}}", "ERROR_TRAILING_COMMA"},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":[\"13\",]}}", "ERROR_TRAILING_COMMA"},
      // An unclosed string.
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":\"13}}",
       "ERROR_REACHED_END_WITHOUT_CLOSING_QUITE, " + brackets},
      {"{" + first + ",\"" + overhead, "ERROR_REACHED_END_WITHOUT_CLOSING_QUITE, " + brackets},
      // A missing closing brace, of the request and of an element.
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":\"13\"}", brackets},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":\"13\"", brackets},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":\"13\"]}", brackets},
      // A value missing, or a token that is no JSON value.
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":}}", "ERROR_VALUE_MISSING"},
      {"{" + first + ",\"" + overhead + "\":}", "ERROR_VALUE_MISSING"},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":13x}}", "ERROR_INVALID_VALUE"},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":01}}", "ERROR_INVALID_VALUE"},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":'13'}}", "ERROR_INVALID_VALUE"},
      {"{" + first + "," + overhead + ":{\"new_value\":\"13\"}}", "ERROR_NO_ID_SENT"},
      {"{" + first + ",\"" + overhead + "\":{new_value:\"13\"}}", "ERROR_NO_KEY_SENT"},
      // An escape RFC 8259 does not write makes the text no JSON, wherever it
      // stands: in a new value, a field's name, an ID, a value no element
      // reads, an element given as no object, after the request's object.
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":\"1\\q3\"}}", "ERROR_INVALID_ESCAPE"},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":\"\\x41\"}}", "ERROR_INVALID_ESCAPE"},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":\"\\u12\"}}", "ERROR_INVALID_ESCAPE"},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":\"\\u12G4\"}}", "ERROR_INVALID_ESCAPE"},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":\"\\U0041\"}}", "ERROR_INVALID_ESCAPE"},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":\"\\'\"}}", "ERROR_INVALID_ESCAPE"},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":\"1\\ 3\"}}", "ERROR_INVALID_ESCAPE"},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":\"13\\", "ERROR_INVALID_ESCAPE, " + brackets},
      {"{" + first + ",\"" + overhead + "\":{\"new_\\value\":\"13\"}}", "ERROR_INVALID_ESCAPE"},
      {"{" + first + ",\"" + overhead + "\\q\":{\"new_value\":\"13\"}}", "ERROR_INVALID_ESCAPE"},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":\"13\",\"x\":[\"\\q\"]}}", "ERROR_INVALID_ESCAPE"},
      {"{" + first + ",\"" + overhead + "\":{\"new_value\":\"13\",\"x\":{\"y\":\"\\q\"}}}", "ERROR_INVALID_ESCAPE"},
      {"{" + first + ",\"" + overhead + "\":[\"\\q\"]}", "ERROR_INVALID_ESCAPE"},
      {"{" + first + ",\"" + overhead + "\":\"\\q\"}", "ERROR_INVALID_ESCAPE"},
      {"{" + first + "}\"\\q\"", "ERROR_TEXT_AFTER_OBJECT"},
      // An element given as no object: its own member says so.
      {"{\"" + overhead + "\":[\"13\"]}", ""},
      {"{\"" + overhead + "\":\"13\"}", ""},
      {"{\"" + overhead + "\":13}", ""},
      {"{\"" + overhead + "\":true}", ""},
      {"{\"" + overhead + "\":null}", ""},
  };
  auto* delayElement = host_.element<PInt>(PARAM_KVLK_RedundancyPacketDelay);
  auto* overheadElement = host_.element<PInt>(PARAM_KVLK_RedundancyPacketOverhead);
  ASSERT_NE(delayElement, nullptr);
  ASSERT_NE(overheadElement, nullptr);
  long long delayBefore = 0;
  long long overheadBefore = 0;
  {
    std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
    delayBefore = delayElement->get();
    overheadBefore = overheadElement->get();
  }
  ASSERT_NE(delayBefore, 12);
  ASSERT_NE(overheadBefore, 13);
  for (const auto& c : cases) {
    const std::string answer = body("/json-1/" + urlEncoded(c.text));
    const std::string expected = c.error.empty() ? "{ \"" + overhead + "\": \"ERROR_ELEMENT_NOT_AN_OBJECT\" }\n"
                                                 : "{ \"error\": \"" + c.error + "\" }\n";
    EXPECT_EQ(answer, expected) << c.text;
    EXPECT_TRUE(jsoncheck::validJsonUniqueNames(answer)) << c.text << ": " << answer;
    std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
    EXPECT_EQ(delayElement->get(), delayBefore) << c.text;
    EXPECT_EQ(overheadElement->get(), overheadBefore) << c.text;
    EXPECT_EQ(host_.model.block.correctionSize, delayBefore) << c.text;
  }
  EXPECT_FALSE(server_->unsavedChanges());

  // The same request well formed applies both; an element given as no
  // object beside one that is applies nothing of its own.
  const std::string both = body("/json-1/" + urlEncoded("{" + first + ",\"" + overhead + "\":{\"new_value\":\"13\"}}"));
  EXPECT_EQ(both.find("error"), std::string::npos) << both;
  {
    std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
    EXPECT_EQ(delayElement->get(), 12);
    EXPECT_EQ(overheadElement->get(), 13);
  }
  const std::string beside =
      body("/json-1/" + urlEncoded("{\"" + delay + "\":{\"new_value\":\"20\"},\"" + overhead + "\":[\"21\"]}"));
  EXPECT_NE(beside.find("\"" + delay + "\": { "), std::string::npos) << beside;
  EXPECT_NE(beside.find(", \"" + overhead + "\": \"ERROR_ELEMENT_NOT_AN_OBJECT\" }\n"), std::string::npos) << beside;
  std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
  EXPECT_EQ(delayElement->get(), 20);
  EXPECT_EQ(overheadElement->get(), 13);
}

TEST_F(JsonApi, PercentDecodingAndUnknownKeys) {
  // %41%4a%4A is AJJ: the key comes back decoded (and escaped) inside the
  // element's answer.
  const std::string enable = id(PARAM_WebserverEnable);
  EXPECT_EQ(body("/json-1/{\"" + enable + "\":{\"%41%4a%4A\":\"1\"}}"),
            "{ \"" + enable +
                "\": { \"enabled\": \"1\", \"active\": \"1\", \"value\": \"1\", \"text\": \"Enable web interface|YES\""
                ", \"error\": \"UNKNOWN_KEY_RECEIVED: AJJ\" } }\n");
  // An escaped backslash is read as one, and escaped again in the answer.
  const std::string reply = body("/json-1/{\"" + enable + "\":{\"a%5C%5Cb\":\"\"}}");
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

  // Numbers that are not finite single-precision numbers are refused, and
  // so are texts that are no numbers and a number without its quotes.
  const struct {
    const char* value;
    const char* error;  // null: none
  } refusals[] = {
      {"\"1e39\"", "ERROR_VALUE_REFUSED"},
      {"\"-1e39\"", "ERROR_VALUE_REFUSED"},
      {"\"inf\"", "ERROR_NOT_A_NUMBER"},
      {"\"nan\"", "ERROR_NOT_A_NUMBER"},
      {"3", "ERROR_VALUE_NOT_TEXT: new_value"},
  };
  for (const auto& r : refusals) {
    const std::string reply = body("/json-1/{\"" + keyframe + "\":{\"new_value\":" + r.value + "}}");
    EXPECT_NE(reply.find("\"value\": \"2.250000\""), std::string::npos) << r.value << ": " << reply;
    // A refused value says so inside the element's answer.
    if (r.error == nullptr) {
      EXPECT_EQ(reply.find("error"), std::string::npos) << reply;
    } else {
      EXPECT_NE(reply.find(", \"error\": \"" + std::string(r.error)), std::string::npos) << reply;
    }
  }
  // An integer beyond 32 bits saturates, then the element's range holds it.
  EXPECT_NE(body("/json-1/{\"" + delay + "\":{\"new_value\":\"-99999999999\"}}").find("\"value\": \"0\""),
            std::string::npos);
  // A whole number is its digits: one written in another number form is
  // refused, not read up to its first non-digit.
  EXPECT_NE(body("/json-1/{\"" + delay + "\":{\"new_value\":\"1e2\"}}").find("\"value\": \"0\""), std::string::npos);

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

  // A press acts on a text the same request wrote before it: one written by
  // an earlier request is nobody's to press (the board says what to type).
  body("/json-1/{\"" + toHash + "\":{\"new_value\":\"1\"}}");
  body("/json-1/{\"" + activate + "\":{\"new_value\":\"\"}}");
  EXPECT_TRUE(host_.model.passwordViews.empty());
  EXPECT_TRUE(host_.model.hashViews.empty());
  EXPECT_TRUE(host_.boardHas("Password to hash did nothing: a JSON request hashes only a password it writes to New "
                             "password (11284) before it presses Password to hash (11285)."));
  EXPECT_TRUE(host_.boardHas("Activate hash did nothing: a JSON request activates only a key it writes to New hash "
                             "(11286) before it presses Activate hash (11287)."));
  body("/json-1/{\"" + password + "\":{\"new_value\":\"secret\"},\"" + toHash + "\":{\"new_value\":\"1\"}}");
  EXPECT_EQ(host_.model.passwordViews, std::vector<int>{SessionTable::kSessionlessViewBase});
  body("/json-1/{\"" + hash + "\":{\"new_value\":\"00112233445566778899aabbccddeeff\"},\"" + activate +
       "\":{\"new_value\":\"\"}}");
  EXPECT_EQ(host_.model.hashViews, std::vector<int>{SessionTable::kSessionlessViewBase});
}

// A key typed by a page's view (a session over "/update") is that view's to
// press: a JSON press, with the session's GUI index or without, does not act
// on it.
TEST_F(JsonApi, APressDoesNotTakeATextAPageTyped) {
  const std::string hash = id(NOSAVEPARAM_KVLK_Hash);
  const std::string activate = id(NOSAVEPARAM_KVLK_Hash_Apply);
  int gui = 0;
  {
    std::lock_guard<platform::RecursiveTimedMutex> lock(server_->requestMutex());
    gui = server_->sessions().newSessionWithDraw(404);
  }
  std::string typed = "/update" + std::to_string(gui) + "/" + hash + ",0,0,0,0,0";
  for (char c : std::string("00112233445566778899aabbccddeeff")) typed += "," + std::to_string(c);
  webtest::get(port_, typed + "/");
  body("/json-1/{\"" + activate + "\":{\"new_value\":\"1\"}}");
  body("/json" + std::to_string(gui) + "/{\"" + activate + "\":{\"new_value\":\"1\"}}");
  EXPECT_TRUE(host_.model.hashViews.empty());
  webtest::get(port_, "/update" + std::to_string(gui) + "/" + activate + ",0,0,0,0,1/");
  std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
  EXPECT_EQ(host_.model.hashViews.size(), 1u);
}

// A value the JSON API writes is newer than any a page drew before it: the
// page's change made before is refused and the JSON API's value stays; made
// once the page drew it, the page's change applies.
TEST_F(JsonApi, AValueItWroteHoldsAgainstAPagesChangeMadeBeforeItWasDrawn) {
  const int device = PARAM_KVLK_GpsNmeaDeviceName;
  int gui = 0;
  std::uint32_t page = 0;
  {
    std::lock_guard<platform::RecursiveTimedMutex> lock(server_->requestMutex());
    gui = server_->sessions().newSessionWithDraw(406);
    page = server_->sessions().newPage(server_->sessions().findSession(gui), host_.owner.takeAnswerTime());
  }
  const auto update = [&](std::uint32_t identity, std::uint32_t drawn, const std::string& text) {
    std::string path = "/update" + std::to_string(gui) + "/" + webtest::requestIdentityRecord(identity, page, drawn) +
                       std::to_string(device) + ",0,0,0,1";
    if (!text.empty()) {
      path += ",0";
      for (char c : text) path += "," + std::to_string(static_cast<unsigned char>(c));
    }
    webtest::get(port_, path + "/");
  };
  const auto value = [&] {
    const std::string answer = body("/json-1/{\"" + id(device) + "\":{}}");
    for (const char* text : {"/dev/ttyS7", "/dev/ttyS8", "/dev/ttyS9"})
      if (answer.find(text) != std::string::npos) return std::string(text);
    return std::string("none of them: ") + answer;
  };
  update(1, 0, "");
  body("/json-1/{\"" + id(device) + "\":{\"new_value\":\"/dev/ttyS8\"}}");
  update(2, 1, "/dev/ttyS7");
  EXPECT_EQ(value(), "/dev/ttyS8") << "a change made before the JSON API's value was drawn wrote over it";
  update(3, 2, "/dev/ttyS9");
  EXPECT_EQ(value(), "/dev/ttyS9");
}

// A button pressed in the request that wrote what it acts on finds it, in the
// request's order: the password written before "Password to hash" is hashed;
// one written after it is not (the press found no password and did nothing).
TEST_F(JsonApi, AButtonActsOnWhatTheSameRequestWroteBeforeIt) {
  const std::string password = id(NOSAVEPARAM_KVLK_Password);
  const std::string toHash = id(NOSAVEPARAM_KVLK_Password_Apply);
  const std::string pressedAfter = body("/json-1/{\"" + toHash + "\":{\"new_value\":\"1\"},\"" + password +
                                        "\":{\"new_value\":\"first\"}}");
  EXPECT_TRUE(host_.model.passwordViews.empty()) << pressedAfter;
  body("/json-1/{\"" + password + "\":{\"new_value\":\"\"}}");
  body("/json-1/{\"" + password + "\":{\"new_value\":\"studio-pw-7\"},\"" + toHash + "\":{\"new_value\":\"1\"}}");
  EXPECT_EQ(host_.model.passwordsHashed, std::vector<std::string>{"studio-pw-7"});
}

// A press answers what it did inside its own object: "done" when it made
// its key (the key is not in it), "error" when it did nothing and why.
TEST_F(JsonApi, APressSaysWhatItDid) {
  {
    std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
    host_.model.takesTypedTexts = host_.page.get();
  }
  const std::string password = id(NOSAVEPARAM_KVLK_Password);
  const std::string toHash = id(NOSAVEPARAM_KVLK_Password_Apply);
  const std::string hash = id(NOSAVEPARAM_KVLK_Hash);
  const std::string activate = id(NOSAVEPARAM_KVLK_Hash_Apply);
  const std::string key = "00112233445566778899aabbccddeeff";
  // The button's member from its label on (its flags are those of the
  // settings as the request left them).
  const auto button = [](const std::string& text, const char* member, const std::string& said) {
    return "\"text\": \"" + text + "|\", \"" + member + "\": \"" + said + "\" }";
  };
  const struct {
    std::string request;
    std::string answer;  // the button's member
  } cases[] = {
      {"{\"" + password + "\":{\"new_value\":\"studio\"},\"" + toHash + "\":{\"new_value\":\"1\"}}",
       button("Password to hash", "done",
              "Password to hash: a new stream key was derived from the password and is on the message board (shown "
              "there once). Set it on your server and all your clients so that they can decrypt the stream.")},
      {"{\"" + toHash + "\":{\"new_value\":\"1\"}}",
       button("Password to hash", "error",
              "Password to hash did nothing: New password is empty. Type the password in New password first, then "
              "press Password to hash.")},
      {"{\"" + hash + "\":{\"new_value\":\"0123\"},\"" + activate + "\":{\"new_value\":\"1\"}}",
       button("Activate hash", "error",
              "Activate hash did nothing: the text in New hash is no key. A key is exactly 32 hexadecimal digits (0-9 "
              "and a-f, either case); correct it in New hash, then press Activate hash.")},
      {"{\"" + activate + "\":{\"new_value\":\"1\"}}",
       button("Activate hash", "error",
              "Activate hash did nothing: a JSON request activates only a key it writes to New hash (11286) before "
              "it presses Activate hash (11287).")},
      {"{\"" + hash + "\":{\"new_value\":\"" + key + "\"},\"" + activate + "\":{\"new_value\":\"1\"}}",
       button("Activate hash", "done",
              "Activate hash: the key typed in New hash is now the stream key. Set the same key on your server and "
              "all your clients so that they can decrypt the stream.")},
  };
  host_.element<PBool>(PARAM_KVLK_PasswordProtectStream)->setValueRefreshLinked(true);
  for (const auto& c : cases) {
    const std::string answer = body("/json-1/" + urlEncoded(c.request));
    EXPECT_NE(answer.find(c.answer), std::string::npos) << c.request << "\n" << answer;
    EXPECT_EQ(answer.find(key), std::string::npos) << answer;
    EXPECT_TRUE(jsoncheck::validJsonUniqueNames(answer)) << answer;
  }
  // With "Password protect stream" off the key is stored until it is on, and the words say so.
  host_.element<PBool>(PARAM_KVLK_PasswordProtectStream)->setValueRefreshLinked(false);
  const std::string stored = body("/json-1/" + urlEncoded(cases[4].request));
  EXPECT_NE(stored.find(button("Activate hash", "done",
                               "Activate hash: the key typed in New hash is stored as the stream key. It will protect "
                               "the stream once \\\"Password protect stream\\\" is YES; set the same key on your "
                               "server and all your clients so that they can decrypt the stream.")),
            std::string::npos)
      << stored;
  EXPECT_TRUE(jsoncheck::validJsonUniqueNames(stored)) << stored;
  EXPECT_EQ(host_.model.passwordsHashed, std::vector<std::string>{"studio"});
  EXPECT_EQ(host_.model.hashKeysFound, (std::vector<std::string>{"0123", key, key}));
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
                "\": { \"0\": { \"count\": 1, \"text\": \"say \\\"hi\\\"\\\\ now\\r\\nnext\\u0001\" }, "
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

// A destination's interface chosen over JSON by its key (the text JSON
// answers) and over "/update" by its entry value: each path stores the
// interface's key, which the sender binds to ("Automatic" none). A JSON text
// that is no interface's key (an entry value among them) is refused and the
// row keeps what it had, rather than a name no interface has.
TEST_F(JsonApi, DestinationInterfaceIsStoredByItsKeyOverEitherPath) {
  // eth0 is 10.0.0.1, eth1 192.168.1.2: their entry values are the addresses.
  const int eth0 = 0x0A000001;
  const auto eth1 = static_cast<std::int32_t>(0xC0A80102u);
  constexpr int kRows = 10;
  for (int row = 0; row < kRows; ++row) {
    body("/json-1/{\"" + id(PARAM_KVLK_Enabled_0 + row) + "\":{\"new_value\":\"1\"},\"" + id(PARAM_KVLK_IP_0 + row) +
         "\":{\"new_value\":\"127.0.0.1\"}}");
  }
  const auto json = [&](int row, const std::string& value) {
    return body("/json-1/{\"" + id(PARAM_KVLK_Interface_0 + row) + "\":{\"new_value\":\"" + value + "\"}}");
  };
  const auto update = [&](int row, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    webtest::get(port_, "/update-1/" + webtest::drawnRowsRecord(webtest::rowsState(port_)) +
                            id(PARAM_KVLK_Interface_0 + row) + ",0,0,0,0," + std::to_string(bits & 0xFFFF) + "," +
                            std::to_string(bits >> 16) + "/");
  };
  const struct {
    int row;
    std::string json;     // the value written over JSON; empty: over "/update"
    std::int32_t update;  // the entry value written over "/update"
    const char* key;      // stored; null: refused, the row keeps what it had
    std::int32_t choice;
  } cases[] = {
      {0, "eth0", 0, "eth0", eth0},        // the key, as JSON answers it
      {1, "", eth0, "eth0", eth0},         // the same choice over "/update"
      {2, "eth1%20", 0, "eth1", eth1},     // a trailing blank, as the settings file reads keys
      {3, "", eth1, "eth1", eth1},
      // "Automatic" binds no interface: the system's route.
      {4, "Automatic", 0, "", 0},
      {5, "", 0, "", 0},
      // No key: an entry value, a number, a name no interface has.
      {6, "167772161", 0, nullptr, 0},
      {7, "0", 0, nullptr, 0},
      {8, "-1062731518", 0, nullptr, 0},
      {9, "lo", 0, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    std::string before;
    std::int32_t beforeChoice = 0;
    {
      std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
      before = host_.model.block.interfaceName[c.row];
      beforeChoice = host_.model.block.interfaceChoice[c.row];
    }
    if (c.json.empty()) {
      update(c.row, c.update);
    } else {
      const std::string reply = json(c.row, c.json);
      EXPECT_TRUE(jsoncheck::validJsonUniqueNames(reply)) << reply;
      EXPECT_EQ(reply.find("ERROR_VALUE_REFUSED") != std::string::npos, c.key == nullptr) << reply;
      if (c.key != nullptr) {
        const std::string key = c.choice == 0 ? "Automatic" : c.key;
        EXPECT_NE(reply.find("\"value\": \"" + key + "\""), std::string::npos) << reply;
      }
    }
    std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
    EXPECT_EQ(host_.model.block.interfaceName[c.row], c.key != nullptr ? std::string(c.key) : before);
    EXPECT_EQ(host_.model.block.interfaceChoice[c.row], c.key != nullptr ? c.choice : beforeChoice);
  }
}

// Strings are read as JSON writes them: every escape, a surrogate pair as one
// character. A lone surrogate or a zero character is JSON no text can hold:
// the element's write is refused, its answer says so. An escape JSON does
// not write makes the request no JSON: it is refused whole. Either way the
// text stays as it was.
TEST_F(JsonApi, StringsAreReadWithEveryEscape) {
  const std::string host = id(PARAM_KVLK_IP_0);
  body("/json-1/{\"" + id(PARAM_KVLK_Enabled_0) + "\":{\"new_value\":\"1\"}}");
  const char* notJson = "";
  const struct {
    const char* sent;      // the JSON string's inside
    const char* read;      // the text written; null: the element refused; notJson: the request refused
  } cases[] = {
      {R"(say \"hi\")", "say \"hi\""},
      {R"(a\\b)", "a\\b"},
      {R"(a\/b)", "a/b"},
      {R"(\b\f\n\r\t)", "\b\f\n\r\t"},
      {R"(\u0041\u00e9\u20AC)", "A\xC3\xA9\xE2\x82\xAC"},
      {R"(\uD83D\uDE00 \ud83d\ude00)", "\xF0\x9F\x98\x80 \xF0\x9F\x98\x80"},
      {R"(\uDBFF\uDFFF)", "\xF4\x8F\xBF\xBF"},
      // The scan's own characters inside a string are text.
      {R"(x\"}{,:[]\\)", "x\"}{,:[]\\"},
      {R"(\x)", notJson},
      {R"(\a)", notJson},
      {R"(\u12)", notJson},
      {R"(\u12G4)", notJson},
      {R"(\U0041)", notJson},
      {R"(\uD83D)", nullptr},
      {R"(\uD83Dx)", nullptr},
      {R"(\uD83D\u0041)", nullptr},
      {R"(\uD83D\uD83D)", nullptr},
      {R"(\uDE00)", nullptr},
      {R"(\uDE00\uD83D)", nullptr},
      {R"(\u0000)", nullptr},
  };
  std::string held;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    const std::string reply =
        body("/json-1/" + urlEncoded("{\"" + host + "\":{\"new_value\":\"" + std::string(c.sent) + "\"}}"));
    EXPECT_TRUE(jsoncheck::validJsonUniqueNames(reply)) << reply;
    EXPECT_EQ(reply.find(", \"error\": \"ERROR_INVALID_ESCAPE\" } }\n") != std::string::npos, c.read == nullptr)
        << reply;
    EXPECT_EQ(reply == "{ \"error\": \"ERROR_INVALID_ESCAPE\" }\n", c.read == notJson) << reply;
    if (c.read != nullptr && c.read != notJson) held = c.read;
    std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
    EXPECT_EQ(std::string(host_.model.block.host[0]), held);
  }

  // IDs and field names are read the same way.
  const std::string port = id(PARAM_WebserverPort);
  const std::string escapedPort = "\\u00" + std::to_string(30 + (port[0] - '0')) + port.substr(1);
  const struct {
    std::string text;
    std::string body;
  } named[] = {
      {"{\"" + escapedPort + "\":{\"new\\u005Fvalue\":\"8181\"}}",
       "{ \"" + port +
           "\": { \"enabled\": \"1\", \"active\": \"1\", \"value\": \"8181\", \"text\": \"Port|8181\" } }\n"},
      {R"({"a\"b\\":{}})", "{ \"a\\\"b\\\\\": \"ERROR_UNKNOWN_ID\" }\n"},
      {R"({"x":{},"\u0078":{}})", "{ \"x\": \"ERROR_UNKNOWN_ID\", \"error\": \"ERROR_ID_REPEATED: x\" }\n"},
      {R"({"\uDE00":{},"y":{}})", "{ \"y\": \"ERROR_UNKNOWN_ID\", \"error\": \"ERROR_INVALID_ESCAPE\" }\n"},
      {R"({"y":{"\u0000":"1"}})", "{ \"y\": \"ERROR_INVALID_ESCAPE, ERROR_UNKNOWN_ID\" }\n"},
      {R"({"\q":{},"y":{}})", "{ \"error\": \"ERROR_INVALID_ESCAPE\" }\n"},
      {R"({"y":{"\q":"1"}})", "{ \"error\": \"ERROR_INVALID_ESCAPE\" }\n"},
      // A string is not ended by an escaped quote.
      {R"({"y\"}}":{}})", "{ \"y\\\"}}\": \"ERROR_UNKNOWN_ID\" }\n"},
      {R"({"y\":{}})",
       "{ \"error\": \"ERROR_REACHED_END_WITHOUT_CLOSING_QUITE, ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
  };
  for (const auto& c : named) {
    const std::string answer = body("/json-1/" + urlEncoded(c.text));
    EXPECT_EQ(answer, c.body) << c.text;
    EXPECT_TRUE(jsoncheck::validJsonUniqueNames(answer)) << c.text << ": " << answer;
  }
  EXPECT_EQ(host_.model.webPort, 8181);
}

// RFC 8259 requires every control character (U+0000 to U+001F) inside a
// string escaped. Written raw (percent-encoded in the path, which decodes to
// the raw character), it refuses that element's write with the reason inside
// its object: a text keeps what it held, and a number is not read up to the
// character and applied. The same characters escaped are read; DEL (U+007F)
// needs no escape.
TEST_F(JsonApi, RawControlCharactersInAStringRefuseTheWrite) {
  const std::string host = id(PARAM_KVLK_IP_0);
  const std::string port = id(PARAM_KVLK_Port_0);
  const std::string keyframe = id(PARAM_KVLK_ResetInterval);
  const std::string reason = "ERROR_UNESCAPED_CONTROL_CHARACTER";
  body("/json-1/{\"" + id(PARAM_KVLK_Enabled_0) + "\":{\"new_value\":\"1\"}}");
  body("/json-1/" + urlEncoded("{\"" + host + "\":{\"new_value\":\"a.b\"},\"" + port +
                               "\":{\"new_value\":\"22501\"},\"" + keyframe + "\":{\"new_value\":\"2.5\"}}"));
  ASSERT_EQ(std::string(host_.model.block.host[0]), "a.b");
  ASSERT_EQ(host_.model.block.port[0], 22501);
  // An element's state as a read answers it, and as a refused write does.
  auto state = [&](const std::string& element) { return body("/json-1/{\"" + element + "\":{}}"); };
  auto refused = [&](const std::string& read) {
    return read.substr(0, read.size() - 5) + ", \"error\": \"" + reason + "\" } }\n";
  };
  const std::string portState = state(port);
  const std::string keyframeState = state(keyframe);
  for (int c = 0x01; c < 0x20; ++c) {
    const std::string raw(1, static_cast<char>(c));
    SCOPED_TRACE(c);
    const std::string hostState = state(host);
    const struct {
      const std::string& element;
      std::string value;
      const std::string& held;
    } cases[] = {
        {host, "a" + raw + "b", hostState},          {port, "410" + raw + "99", portState},
        {port, "41" + raw + "007", portState},       {port, raw + "22502", portState},
        {keyframe, "3" + raw + ".5", keyframeState},
    };
    for (const auto& w : cases) {
      const std::string answer =
          body("/json-1/" + urlEncoded("{\"" + w.element + "\":{\"new_value\":\"" + w.value + "\"}}"));
      EXPECT_EQ(answer, refused(w.held)) << w.value;
      EXPECT_TRUE(jsoncheck::validJsonUniqueNames(answer)) << answer;
    }
    // In a field's name, and in an element's ID, where no element is named.
    EXPECT_EQ(body("/json-1/" + urlEncoded("{\"" + port + "\":{\"new_value" + raw + "\":\"22503\"}}")),
              refused(portState));
    EXPECT_EQ(body("/json-1/" + urlEncoded("{\"" + port + raw + "\":{\"new_value\":\"22503\"}}")),
              "{ \"error\": \"" + reason + "\" }\n");
    // Escaped, it is read: the text holds it.
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
    const std::string written =
        body("/json-1/" + urlEncoded("{\"" + host + "\":{\"new_value\":\"a" + std::string(escaped) + "b\"}}"));
    EXPECT_EQ(written.find("error"), std::string::npos) << written;
    std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
    EXPECT_EQ(std::string(host_.model.block.host[0]), "a" + raw + "b");
    EXPECT_EQ(host_.model.block.port[0], 22501);
    EXPECT_FLOAT_EQ(host_.model.block.keyframeInterval, 2.5f);
  }
  // DEL is no control character of JSON's: written raw, it is read.
  const std::string del = std::string("a\x7F") + "b";
  body("/json-1/" + urlEncoded("{\"" + host + "\":{\"new_value\":\"" + del + "\"}}"));
  std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
  EXPECT_EQ(std::string(host_.model.block.host[0]), del);
}

// What cannot be applied as given refuses the element's write: a field named
// twice (which value was meant?), an array or an object where text is
// expected, a string that cannot be read. Nothing of that element is applied
// (no value, no button press), its answer carries the reason inside its
// object, and the other elements of the request are served as usual.
TEST_F(JsonApi, FieldsThatCannotBeAppliedRefuseTheWrite) {
  const std::string port = id(PARAM_WebserverPort);
  const std::string portState =
      "\"" + port + "\": { \"enabled\": \"1\", \"active\": \"1\", \"value\": \"8080\", \"text\": \"Port|8080\"";
  const std::string toHash = id(NOSAVEPARAM_KVLK_Password_Apply);
  const struct {
    std::string text;
    std::string body;
  } cases[] = {
      {"{\"" + port + R"(":{"new_value":"1","new_value":"2"}})",
       "{ " + portState + ", \"error\": \"ERROR_KEY_REPEATED: new_value\" } }\n"},
      {"{\"" + port + R"(":{"new_value":"8181","new\u005fvalue":"8282"}})",
       "{ " + portState + ", \"error\": \"ERROR_KEY_REPEATED: new_value\" } }\n"},
      {"{\"" + port + R"(":{"forced":"1","new_value":"8181","forced":"1"}})",
       "{ " + portState + ", \"error\": \"ERROR_KEY_REPEATED: forced\" } }\n"},
      {"{\"" + port + R"(":{"x":"1","x":"2","new_value":"8181"}})",
       "{ " + portState + ", \"error\": \"UNKNOWN_KEY_RECEIVED: x, ERROR_KEY_REPEATED: x\" } }\n"},
      {"{\"" + port + R"(":{"new_value":["1"]}})",
       "{ " + portState + ", \"error\": \"ERROR_VALUE_NOT_TEXT: new_value\" } }\n"},
      {"{\"" + port + R"(":{"new_value":[]}})",
       "{ " + portState + ", \"error\": \"ERROR_VALUE_NOT_TEXT: new_value\" } }\n"},
      {"{\"" + port + R"(":{"new_value":{"new_value":"8181"}}})",
       "{ " + portState + ", \"error\": \"ERROR_VALUE_NOT_TEXT: new_value\" } }\n"},
      {"{\"" + port + R"(":{"new_value":[["8181"],{"a":"]"}],"forced":"1"}})",
       "{ " + portState + ", \"error\": \"ERROR_VALUE_NOT_TEXT: new_value\" } }\n"},
      {"{\"" + port + R"(":{"forced":["1"],"new_value":"8181"}})",
       "{ " + portState + ", \"error\": \"ERROR_VALUE_NOT_TEXT: forced\" } }\n"},
      {"{\"" + port + R"(":{"new_value":"81\uDE00"}})", "{ " + portState + ", \"error\": \"ERROR_INVALID_ESCAPE\" } }\n"},
      {"{\"" + port + R"(":{"new_value":"81\81"}})", "{ \"error\": \"ERROR_INVALID_ESCAPE\" }\n"},
      {"{\"" + port + R"(":{"new_value":["8181"}})", "{ \"error\": \"ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      // An array is read by no element, wherever it stands; an element given
      // as one is told.
      {"{\"" + port + R"(":["8181"],"x":{}})",
       "{ \"" + port + "\": \"ERROR_ELEMENT_NOT_AN_OBJECT\", \"x\": \"ERROR_UNKNOWN_ID\" }\n"},
      {"{\"" + port + R"(":[{"new_value":"8181"}]})", "{ \"" + port + "\": \"ERROR_ELEMENT_NOT_AN_OBJECT\" }\n"},
      {"[{\"" + port + R"(":{"new_value":"8181"}}])", "{ \"error\": \"ERROR_TEXT_BEFORE_OBJECT\" }\n"},
      // A button named with a refused write is not pressed.
      {"{\"" + toHash + R"(":{"new_value":"1","new_value":"1"}})",
       "{ \"" + toHash +
           "\": { \"enabled\": \"0\", \"active\": \"1\", \"text\": \"Password to hash|\", "
           "\"error\": \"ERROR_KEY_REPEATED: new_value\" } }\n"},
  };
  for (const auto& c : cases) {
    const std::string answer = body("/json-1/" + urlEncoded(c.text));
    EXPECT_EQ(answer, c.body) << c.text;
    EXPECT_TRUE(jsoncheck::validJsonUniqueNames(answer)) << c.text << ": " << answer;
  }
  EXPECT_FALSE(server_->unsavedChanges());
  EXPECT_EQ(host_.model.webPort, 8080);
  EXPECT_TRUE(host_.model.passwordViews.empty());

  // The refusal is the element's own: the next element is written.
  const std::string delay = id(PARAM_KVLK_RedundancyPacketDelay);
  const std::string answer =
      body("/json-1/" + urlEncoded("{\"" + port + R"(":{"new_value":["8181"]},")" + delay + R"(":{"new_value":"100"}})"));
  EXPECT_EQ(answer, "{ " + portState + ", \"error\": \"ERROR_VALUE_NOT_TEXT: new_value\" }, \"" + delay +
                        "\": { \"enabled\": \"1\", \"active\": \"1\", \"value\": \"100\", "
                        "\"text\": \"Error correction size / Delay|100 packets\" } }\n");
  EXPECT_EQ(host_.model.webPort, 8080);
  EXPECT_EQ(host_.model.block.correctionSize, 100);
}

// A new value is text. Every other kind of JSON value in its place (a
// number of each form, a literal, an array, an object) refuses the element's
// write with its reason inside the element's object, for every kind of
// element: nothing is applied, no button is pressed, and the element answers
// its state as a read does. A script that writes a number without its quotes
// is told, never answered as if it had written.
TEST_F(JsonApi, ANewValueThatIsNoStringIsRefused) {
  body("/json-1/{\"" + id(PARAM_KVLK_Enabled_0) + "\":{\"new_value\":\"1\"}}");
  const std::string elements[] = {
      id(PARAM_WebserverPort),       id(PARAM_KVLK_RedundancyPacketOverhead), id(PARAM_KVLK_ResetInterval),
      id(PARAM_KVLK_IP_0),           id(PARAM_KVLK_Enabled_0),                id(PARAM_KVLK_Version),
      id(NOSAVEPARAM_KVLK_Password_Apply),
  };
  const char* values[] = {"13", "-13", "0", "13.5", "1e400", "-1E-2", "true", "false", "null", "[]", "[\"13\"]",
                          "{}", "{\"new_value\":\"13\"}"};
  for (const std::string& element : elements) {
    const std::string read = body("/json-1/{\"" + element + "\":{}}");
    ASSERT_EQ(read.find("error"), std::string::npos) << read;
    const std::string refused =
        read.substr(0, read.size() - 5) + ", \"error\": \"ERROR_VALUE_NOT_TEXT: new_value\" } }\n";
    for (const char* value : values) {
      const std::string text = "{\"" + element + "\":{\"new_value\":" + value + "}}";
      const std::string answer = body("/json-1/" + urlEncoded(text));
      EXPECT_EQ(answer, refused) << text;
      EXPECT_TRUE(jsoncheck::validJsonUniqueNames(answer)) << text << ": " << answer;
      EXPECT_EQ(body("/json-1/{\"" + element + "\":{}}"), read) << text;
    }
  }
  EXPECT_TRUE(host_.model.passwordViews.empty());
  // The same value as text is written.
  const std::string overhead = id(PARAM_KVLK_RedundancyPacketOverhead);
  const std::string written = body("/json-1/{\"" + overhead + "\":{\"new_value\":\"13\"}}");
  EXPECT_EQ(written.find("error"), std::string::npos) << written;
  EXPECT_NE(written.find("\"value\": \"13\""), std::string::npos) << written;
}

// One rule for every choice: JSON names an entry by its key (the text JSON
// answers as the choice's value, as the settings file stores it), "/update"
// by its entry value (the number the pages send). Walked over every choice
// element of the page and every entry of each: the entry's key over JSON and
// its entry value over "/update" choose that same entry, and each path
// answers it as the other one names it. A JSON text that is no key (the entry
// value among them, where it is not also a key) is refused and changes
// nothing, so Version's "1" is Version 1 over JSON as JSON answers it, while
// "/update" 1 is Version 2's entry value.
TEST_F(JsonApi, EveryChoiceChoosesTheSameEntryOverJsonAndUpdate) {
  // Every destination row in use, so its interface choice is kept.
  std::string rows;
  for (int row = 0; row < ParamRegistry::kDestinationRows; ++row) {
    rows += (row == 0 ? "{\"" : ",\"") + id(PARAM_KVLK_Enabled_0 + row) + "\":{\"new_value\":\"1\"},\"" +
            id(PARAM_KVLK_IP_0 + row) + "\":{\"new_value\":\"127.0.0.1\"}";
  }
  body("/json-1/" + urlEncoded(rows + "}"));

  std::vector<PEnum*> choices;
  int most = 0;
  for (const auto& element : host_.page->elements()) {
    auto* choice = dynamic_cast<PEnum*>(element.get());
    if (choice == nullptr) continue;
    // Every choice of the page is served over JSON.
    EXPECT_NE(web::elementKinds().of(choice->typeCode).json, nullptr) << choice->id;
    ASSERT_GT(choice->entryCount, 0) << choice->id;
    choices.push_back(choice);
    most = std::max(most, choice->entryCount);
  }
  ASSERT_GT(choices.size(), static_cast<std::size_t>(ParamRegistry::kDestinationRows));
  std::printf("%zu choice elements, up to %d entries each\n", choices.size(), most);

  const auto entryOf = [](PEnum& e, int i) { return e.entries[i]; };
  // The entry each element holds, as both paths see it.
  struct Held {
    int value;
    std::string key;
    bool operator==(const Held&) const = default;
  };
  const auto held = [&](PEnum& e) {
    std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
    return Held{e.get(), e.valueText(0)};
  };
  // One request of each path names entry i of every choice that has one
  // ("/update": or the entry after it, to move each choice away; the rows'
  // interfaces on the rows as they are).
  const auto update = [&](int i, int step = 0) {
    std::string path = "/update-1/" + webtest::drawnRowsRecord(webtest::rowsState(port_));
    for (PEnum* e : choices) {
      if (i >= e->entryCount) continue;
      const auto bits = static_cast<std::uint32_t>(entryOf(*e, (i + step) % e->entryCount).value);
      path += id(e->id) + ",0,0,0,0," + std::to_string(bits & 0xFFFF) + "," + std::to_string(bits >> 16) + "/";
    }
    webtest::get(port_, path);
  };
  const auto json = [&](int i, auto&& text) {
    std::string request;
    for (PEnum* e : choices) {
      if (i >= e->entryCount) continue;
      request += (request.empty() ? "{\"" : ",\"") + id(e->id) + "\":{\"new_value\":\"" + text(*e) + "\"}";
    }
    return body("/json-1/" + urlEncoded(request + "}"));
  };
  const auto answered = [](const std::string& reply, PEnum& e) {
    const std::string head = "\"" + std::to_string(e.id) + "\": { ";
    const std::size_t at = reply.find(head);
    return at == std::string::npos ? std::string() : reply.substr(at, reply.find(" }", at) + 2 - at);
  };

  int compared = 0;
  int refused = 0;
  for (int i = 0; i < most; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    // "/update" names entry i by its entry value.
    update(i);
    std::vector<Held> overUpdate;
    for (PEnum* e : choices) overUpdate.push_back(held(*e));
    // Away from it, then JSON names it by its key.
    update(i, 1);
    const std::string reply = json(i, [&](PEnum& e) { return entryOf(e, i).key; });
    EXPECT_TRUE(jsoncheck::validJsonUniqueNames(reply)) << reply;
    for (std::size_t k = 0; k < choices.size(); ++k) {
      PEnum& e = *choices[k];
      if (i >= e.entryCount) continue;
      SCOPED_TRACE(e.id);
      const EnumOption entry = entryOf(e, i);
      // The entry chosen, answered over JSON by its key and carried by the
      // update records as its entry value.
      EXPECT_EQ(overUpdate[k], (Held{entry.value, entry.key}));
      EXPECT_EQ(held(e), overUpdate[k]);
      EXPECT_NE(answered(reply, e).find("\"value\": \"" + entry.key + "\""), std::string::npos) << answered(reply, e);
      EXPECT_EQ(answered(reply, e).find("error"), std::string::npos) << answered(reply, e);
      ++compared;
    }
    // The entry value's text over JSON: a key of the same entry (a bit rate)
    // chooses it, a key of another entry (Version) that one, any other text
    // is refused and leaves entry i where it is.
    const std::string byValue = json(i, [&](PEnum& e) { return std::to_string(entryOf(e, i).value); });
    EXPECT_TRUE(jsoncheck::validJsonUniqueNames(byValue)) << byValue;
    for (std::size_t k = 0; k < choices.size(); ++k) {
      PEnum& e = *choices[k];
      if (i >= e.entryCount) continue;
      SCOPED_TRACE(e.id);
      const std::string text = std::to_string(entryOf(e, i).value);
      int named = -1;
      for (int j = 0; j < e.entryCount; ++j)
        if (entryOf(e, j).key == text) named = j;
      const std::string answer = answered(byValue, e);
      if (named < 0) {
        EXPECT_NE(answer.find("\"error\": \"ERROR_VALUE_REFUSED\""), std::string::npos) << answer;
        EXPECT_EQ(held(e), overUpdate[k]);
        ++refused;
      } else {
        EXPECT_EQ(answer.find("error"), std::string::npos) << answer;
        EXPECT_EQ(held(e), (Held{entryOf(e, named).value, entryOf(e, named).key}));
      }
    }
  }
  std::printf("%d entries chosen alike over both paths; %d entry values refused over JSON\n", compared, refused);

  // The cases the rule settles, by name.
  auto* version = host_.element<PEnum>(PARAM_KVLK_Version);
  ASSERT_NE(version, nullptr);
  const std::string v = id(PARAM_KVLK_Version);
  EXPECT_NE(body("/json-1/{\"" + v + "\":{\"new_value\":\"1\"}}").find("\"value\": \"1\", \"text\": \"Version|1\""),
            std::string::npos);
  EXPECT_EQ(held(*version), (Held{0, "1"}));
  webtest::get(port_, "/update-1/" + v + ",0,0,0,0,1,0/");
  EXPECT_EQ(held(*version), (Held{1, "2"}));
  EXPECT_NE(body("/json-1/{\"" + v + "\":{\"new_value\":\"0\"}}").find("\"error\": \"ERROR_VALUE_REFUSED\""),
            std::string::npos);
  EXPECT_EQ(held(*version), (Held{1, "2"}));
}

// The web interface's own port: no write from the web may lock the operator
// out. A refused value leaves the element as it was, the element's answer
// carries it and its error member, and nothing is marked unsaved.
TEST_F(JsonApi, WebPortWritesThatWouldLockTheOperatorOutAreRefused) {
  const std::string port = id(PARAM_WebserverPort);
  const std::string notANumber = web::notANumberError(web::NumberForm::kWhole);
  for (const char* typed : {"0", "1e39", "", "abc", "70000", "-8080", "80x", "1.5e3", "00"}) {
    SCOPED_TRACE(typed);
    const std::string reply = body("/json-1/{\"" + port + "\":{\"new_value\":\"" + typed + "\"}}");
    EXPECT_NE(reply.find("\"value\": \"8080\""), std::string::npos) << reply;
    // A number the web port does not take, or a text that is no number.
    const std::string error = web::isNumberText(typed, web::NumberForm::kWhole) ? "ERROR_VALUE_REFUSED" : notANumber;
    EXPECT_NE(reply.find(", \"error\": \"" + error + "\" } }\n"), std::string::npos) << reply;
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
      {"0", "0.005000"},      {"1e-50", "0.005000"}, {"-0", "-0.005000"}, {"0.002", "0.005000"},
      {"-0.25", "-0.250000"}, {"9", "5.000000"},     {"abc", "5.000000"},  // no number: nothing moves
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

// Texts are UTF-8 in and out: a UTF-8 text comes back byte for byte, a
// request in ISO-8859-1 (an older client) is refused whole, and the micro
// sign of the tilt label is UTF-8, so every answer is valid JSON.
TEST_F(JsonApi, TextsAreAnsweredInUtf8) {
  const std::string host = id(PARAM_KVLK_IP_0);
  body("/json-1/{\"" + id(PARAM_KVLK_Enabled_0) + "\":{\"new_value\":\"1\"}}");
  const std::string reply = body("/json-1/{\"" + host + "\":{\"new_value\":\"%C3%A9%E2%82%AC%C2%B5\"}}");
  EXPECT_NE(reply.find("\"value\": \"\xC3\xA9\xE2\x82\xAC\xC2\xB5\""), std::string::npos) << reply;
  EXPECT_TRUE(jsoncheck::validJson(reply)) << reply;
  // A request is UTF-8: one in ISO-8859-1 is refused whole, its text not
  // taken as another.
  EXPECT_EQ(body("/json-1/{\"" + host + "\":{\"new_value\":\"caf%E9%20%B5\"}}"),
            "{ \"error\": \"ERROR_INVALID_UTF8\" }\n");
  EXPECT_STREQ(host_.model.block.host[0], "\xC3\xA9\xE2\x82\xAC\xC2\xB5");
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
