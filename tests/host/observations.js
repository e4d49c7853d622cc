// The records written so far to a file of one JSON object per line (the host's observation file,
// a fake server's request log). The writer appends while a case reads, so a last line without its
// newline is still being written: it is left for the next read instead of failing this one.
const fs = require("fs");

module.exports = function readRecords(file) {
  const text = fs.readFileSync(file, "utf8");
  return text
    .slice(0, text.lastIndexOf("\n") + 1)
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line));
};
