// Inputs of the micro-benchmarks, built once: an agent listing page as the sandbox serves
// it, a customer and an agent with realistic values, and a settings file.
#pragma once

#include <string>

#include "atera/agent.hpp"
#include "atera/customer.hpp"

namespace bench {

// The first page of a customer's agent listing: 50 agents of 51 members, the envelope
// around them, exactly the bytes larkbridge-sandbox answers.
const std::string& agentsPageJson();

// A customer as the account and contact pass writes it.
const atera::Customer& sampleCustomer();

// An agent decoded from the page above.
const atera::Agent& sampleAgent();

// `lines` lines in the mix of a real settings file: comments, blank lines, exported,
// quoted and unquoted values, end-of-line comments and references to earlier lines.
std::string settingsFileText(int lines);

}  // namespace bench
