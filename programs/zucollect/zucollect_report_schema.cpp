#include "zucollect_report_schema.h"

// The schema's patterns are compiled by std::regex, whose memory comes from the standard
// allocator (std::bad_alloc when it runs out), not by RapidJSON's own regular expressions,
// whose stack takes memory that RapidJSON writes through unchecked. Both read the
// schema's patterns (ECMAScript) alike.
#define RAPIDJSON_SCHEMA_USE_INTERNALREGEX 0
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>

#include <memory>

#include "zucollect_rapidjson_allocator.h"

extern const char* const kZcReportSchemaText;

namespace {

// RapidJSON's types with memory from an allocator that throws when it runs out, where
// RapidJSON's own would let the documents, the schema and the validator write through a
// null.
using Allocator = ZcRapidJsonAllocator;
using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<Allocator>, Allocator>;
using Value = Document::ValueType;
using SchemaDocument = rapidjson::GenericSchemaDocument<Value, Allocator>;
using SchemaValidator =
    rapidjson::GenericSchemaValidator<SchemaDocument, rapidjson::BaseReaderHandler<rapidjson::UTF8<>>, Allocator>;
using StringBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, Allocator>;

constexpr const char* kKeyResult = "result";
constexpr const char* kDefinitionResponse = "response";
constexpr const char* kDefinitionReport = "report";
constexpr const char* kRef = "$ref";
constexpr const char* kResponseReference = "#/definitions/response";
constexpr const char* kReportReference = "#/definitions/report";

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

// The schema of one of its definitions: the whole schema, whose top refers to the
// definition. The top of the schema chooses between the response and the report with "if",
// which RapidJSON 1.1.0 does not read; the caller chooses instead. Nothing is copied:
// RapidJSON copies a value through a document of its own, whose stack takes memory
// unchecked.
bool definitionSchema(const char* reference, const char* name, Document& schema) {
    schema.Parse(replaced(kZcReportSchemaText, kDefs, kDefinitions).c_str());
    if (schema.HasParseError() || !schema.IsObject() || !schema.HasMember(kDefinitions) ||
        !schema[kDefinitions].HasMember(name) || schema.HasMember(kRef)) {
        return false;
    }
    schema.AddMember(rapidjson::StringRef(kRef), rapidjson::StringRef(reference), schema.GetAllocator());
    return true;
}

std::string fragment(const SchemaDocument::PointerType& pointer) {
    StringBuffer text;
    pointer.StringifyUriFragment(text);
    return text.GetString();
}

}  // namespace

bool zcMatchesReportSchema(const std::string& bytes, std::string& error) {
    Document document;
    document.Parse(bytes.data(), bytes.size());
    if (document.HasParseError()) {
        error = std::string("not JSON: ") + rapidjson::GetParseError_En(document.GetParseError());
        return false;
    }
    const bool response = document.IsObject() && document.HasMember(kKeyResult);
    Document schemaText;
    if (!definitionSchema(response ? kResponseReference : kReportReference,
                          response ? kDefinitionResponse : kDefinitionReport, schemaText)) {
        error = "the schema built into zucollect cannot be read";
        return false;
    }
    const SchemaDocument schema(schemaText);
    // RapidJSON's validator keeps its states whole only while its allocations succeed: after
    // a failed one (std::bad_alloc) its destructor would walk states half made. So it is
    // destroyed only after a validation that ended; out of memory leaves it to the process,
    // which then ends.
    SchemaValidator* const validating = new SchemaValidator(schema);
    const bool valid = document.Accept(*validating);
    const std::unique_ptr<SchemaValidator> validator(validating);
    if (valid) {
        return true;
    }
    std::string rule = fragment(validator->GetInvalidSchemaPointer());
    rule = replaced(rule, std::string("#/") + kDefinitions, std::string("#/") + kDefs);
    if (rule == "#") {
        rule = std::string("#/") + kDefs + "/" + (response ? kDefinitionResponse : kDefinitionReport);
    }
    error = fragment(validator->GetInvalidDocumentPointer()) + " fails \"" +
            validator->GetInvalidSchemaKeyword() + "\" of " + rule;
    return false;
}
