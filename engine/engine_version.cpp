// Placeholder translation unit so the engine library has a body before its
// first sources land.
namespace corvel {
const char *EngineVersionText() { return "Corvel 1.0"; }
}  // namespace corvel
