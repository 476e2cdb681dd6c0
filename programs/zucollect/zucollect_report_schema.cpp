#include "zucollect_report_schema.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>

extern const char* const kZcReportSchemaText;

namespace {

constexpr const char* kKeyResult = "result";
constexpr const char* kDefinitionResponse = "response";
constexpr const char* kDefinitionReport = "report";

// RapidJSON 1.1.0 resolves references into "definitions", the name that "$defs" had
// before draft 2019-09, and not into "$defs": the schema is read under the older name.
constexpr const char* kDefs = "$defs";
constexpr const char* kDefinitions = "definitions";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The schema of one of its definitions, with the definitions beside it for the references.
// The top of the schema chooses between the response and the report with "if", which
// RapidJSON 1.1.0 does not read; the caller chooses instead.
bool definitionSchema(const char* name, rapidjson::Document& schema) {
    rapidjson::Document whole;
    whole.Parse(replaced(kZcReportSchemaText, kDefs, kDefinitions).c_str());
    if (whole.HasParseError() || !whole.IsObject() || !whole.HasMember(kDefinitions) ||
        !whole[kDefinitions].HasMember(name)) {
        return false;
    }
    schema.CopyFrom(whole[kDefinitions][name], schema.GetAllocator());
    rapidjson::Value definitions;
    definitions.CopyFrom(whole[kDefinitions], schema.GetAllocator());
    schema.AddMember(rapidjson::StringRef(kDefinitions), definitions, schema.GetAllocator());
    return true;
}

std::string fragment(const rapidjson::Pointer& pointer) {
    rapidjson::StringBuffer text;
    pointer.StringifyUriFragment(text);
    return text.GetString();
}

}  // namespace

bool zcMatchesReportSchema(const std::string& bytes, std::string& error) {
    rapidjson::Document document;
    document.Parse(bytes.data(), bytes.size());
    if (document.HasParseError()) {
        error = std::string("not JSON: ") + rapidjson::GetParseError_En(document.GetParseError());
        return false;
    }
    const bool response = document.IsObject() && document.HasMember(kKeyResult);
    rapidjson::Document schemaText;
    if (!definitionSchema(response ? kDefinitionResponse : kDefinitionReport, schemaText)) {
        error = "the schema built into zucollect cannot be read";
        return false;
    }
    const rapidjson::SchemaDocument schema(schemaText);
    rapidjson::SchemaValidator validator(schema);
    if (document.Accept(validator)) {
        return true;
    }
    std::string rule = fragment(validator.GetInvalidSchemaPointer());
    rule = replaced(rule, std::string("#/") + kDefinitions, std::string("#/") + kDefs);
    if (rule == "#") {
        rule = std::string("#/") + kDefs + "/" + (response ? kDefinitionResponse : kDefinitionReport);
    }
    error = fragment(validator.GetInvalidDocumentPointer()) + " fails \"" +
            validator.GetInvalidSchemaKeyword() + "\" of " + rule;
    return false;
}
