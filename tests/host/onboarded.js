// Marks the console's profile as one that finished the setup tour, so a case that is not about the
// tour sees the program as a returning user does (no tour, the console window left hidden).
try { localStorage.setItem('voxlet.onboarded', '1'); } catch {}
