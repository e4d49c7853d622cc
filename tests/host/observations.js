// The records written so far to a file of one JSON object per line (the host's observation file,
// a fake server's request log). The writer appends while a case reads, so a last line without its
// newline is still being written: it is left for the next read instead of failing this one.
const fs = require("fs");

function readRecords(file) {
  const text = fs.readFileSync(file, "utf8");
  return text
    .slice(0, text.lastIndexOf("\n") + 1)
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

// A case's condition over one record `r`, written as a JavaScript expression. One that throws
// (a misspelt name, a property read of a record that lacks it) is the case's own fault: the
// process says so with the condition and the record, and leaves with status `broken`, which
// lib.sh's waits turn into the case's failure at once.
function condition(source, broken) {
  const value = expression(source, broken, "condition");
  return (r) => Boolean(value(r));
}

// The same for an expression whose value a case wants of a record (`r.data.path`).
function expression(source, broken, what = "expression") {
  let compute;
  try {
    compute = new Function("r", "return (" + source + ");");
  } catch (error) {
    console.error(`the ${what} \`${source}\` does not parse: ${error.message}`);
    process.exit(broken);
  }
  return (r) => {
    try {
      return compute(r);
    } catch (error) {
      console.error(`the ${what} \`${source}\` threw on ${JSON.stringify(r).slice(0, 300)}: ${error.message}`);
      process.exit(broken);
    }
  };
}

// A page script's helper that threw (page_helpers.js reports it as probe "page-error") is the
// case's own fault as well: the first such report ends the process with status `broken` and its
// message.
function failOnPageError(records, broken) {
  const error = records.find((r) => r.kind === "report" && r.data && r.data.probe === "page-error");
  if (!error) return records;
  console.error(`a page script threw in ${error.data.in} (${error.window}): ${error.data.message}`);
  process.exit(broken);
}

module.exports = readRecords;
module.exports.failOnPageError = failOnPageError;
module.exports.readRecords = readRecords;
module.exports.condition = condition;
module.exports.expression = expression;
