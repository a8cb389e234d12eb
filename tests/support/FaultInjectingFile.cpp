/*
 * Builds a file-registry factory whose files all share one fault plan, making memory or disk files
 * by the factory's in-memory flag.
 */
#include "tests/support/FaultInjectingFile.h"

namespace ostrel {

TFileList::TFileFactory MakeFaultInjectingFactory(std::shared_ptr<TFaultPlan> plan) {
  // Capturing the shared pointer keeps the plan alive while the factory or its files exist.
  return [plan](const std::string& name, const std::string& path,
                bool inMemory) -> std::unique_ptr<TAbstractFile> {
    if (inMemory) return std::make_unique<TFaultInjectingMemoryFile>(plan, name);
    return std::make_unique<TFaultInjectingPhysicalFile>(plan, name, path);
  };
}

}  // namespace ostrel
