#pragma once

class TOraSession;

// One transaction of a session for the length of a block: started when made, rolled back
// when the block is left without Commit, whichever way it is left. Every failure path of a
// writer is then the same: leave the block.
class OraTransaction {
public:
    // Starts the transaction (connecting first); raises what StartTransaction raises.
    explicit OraTransaction(TOraSession& session);
    ~OraTransaction();
    OraTransaction(const OraTransaction&) = delete;
    OraTransaction& operator=(const OraTransaction&) = delete;

    // Raises the server's error when the commit fails; the session is out of the transaction
    // either way, and the destructor does nothing more.
    void Commit();

private:
    TOraSession& session_;
    bool open_ = true;
};
