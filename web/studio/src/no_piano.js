// The page without the on-screen piano.
export function createPiano() {
  return { setEnabled() {} };
}
