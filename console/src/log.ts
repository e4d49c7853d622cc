// The console's one developer log (the web view's console). In a built page
// only the settings push writes to it, one line per failure; other failures
// the page catches and survives are details for whoever works on the console,
// written only once the page's entry makes the log verbose (the dev server).
// It sits beside the layers so that the engine and the bridge client can both
// write through it.
let verbose = false;

export const devLog = {
  /** A line for the developer log in every build: the settings push's failures. */
  report(message: string): void {
    console.error(message);
  },
  /** A failure that was caught and changed nothing the user needs to know. */
  detail(where: string, error: unknown): void {
    if (verbose) console.error(`${where}:`, error);
  },
  setVerbose(on: boolean): void {
    verbose = on;
  },
};
