// Loads one of the console's own modules as the browser does, as an ES module. The console's
// files are plain .js beside no package.json, which Node would read as CommonJS; the logic
// modules import nothing, so their text can be loaded as it is.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const consoleDir = path.resolve(here, "../../web/console");

export async function load(name) {
  const source = readFileSync(path.join(consoleDir, name), "utf8");
  return import(`data:text/javascript;base64,${Buffer.from(source).toString("base64")}`);
}
