// The ES module entry: the same objects as the CommonJS one (one copy of the binding).
import mobrel from './index.cjs';

export const {
  Engine,
  Decision,
  Trust,
  MAX_BYTES,
  MAX_SOURCES,
  libraryPath,
  MobrelError,
  ArgumentError,
  PolicyError,
  JournalError,
  UnknownEventError,
  EngineClosedError,
  LibraryNotFoundError,
} = mobrel;
export default mobrel;
