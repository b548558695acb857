// Include-order fixture: only its includes matter.
#pragma once
